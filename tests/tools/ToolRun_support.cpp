#include "ToolRun_support.h"

#include <QProcess>
#include <QStringList>

namespace toolrun {

ToolRun run(const std::string& program, const std::vector<std::string>& args, const std::string& stdinFile) {
  QProcess p;
  QStringList list;
  for (const auto& a : args) list << QString::fromStdString(a);
  if (!stdinFile.empty()) p.setStandardInputFile(QString::fromStdString(stdinFile));
  p.start(QString::fromStdString(program), list);
  p.waitForFinished(300000);
  ToolRun r;
  r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

} // namespace toolrun
