// libFuzzer target: the OLE object unwrapper over arbitrary bytes (the libgsf compound-document
// reader included). Besides crashes, hangs and huge allocations, a finding is any answer that
// breaks the unwrapper's promises: a failure without a reason, or a file name that could leave
// the export folder.
#include "tools/mdbtool/OleUnwrap.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const mdbtool::OleContent c = mdbtool::unwrapOle(data, size);
  if (c.kind == mdbtool::OleContent::Kind::Failed && (c.problem.empty() || !c.bytes.empty())) std::abort();
  const std::string& name = c.fileName;
  if (name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") std::abort();
  for (unsigned char ch : name)
    if (ch < 0x20) std::abort();
  return 0;
}
