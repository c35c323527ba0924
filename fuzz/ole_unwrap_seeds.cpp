// Writes seed objects for ole_unwrap_fuzz into a folder: one of each wrapper kind the unwrapper
// knows (the same builders as its tests use), so the fuzzer starts past the headers.
//   ole_unwrap_seeds SEED_DIR
#include "tests/tools/OleFixtures_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace olefix;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ole_unwrap_seeds SEED_DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  const std::pair<const char*, Bytes> seeds[] = {
      {"paint", accessObject("Paint.Picture", "PBrush", bmpFile(8))},
      {"dib", accessObject("Paint.Picture", "DIB", bareBitmap())},
      {"jpeg", accessObject("MSPhotoEd.3", "MSPhotoEd.3", jpegStart())},
      {"package", accessObject("Package", "Package", packageStream("a.gif", "C:\\a.gif", gif, true, u"a.gif"))},
      {"linked", accessObject("Paint.Picture", "PBrush", {}, 1, "C:\\a.bmp")},
      {"compound-native", accessObject("Paint.Picture", "Paint.Picture",
                                       compoundDocument({{"\001Ole10Native", sized(bmpFile())}}))},
      {"compound-package", accessObject("Package", "Package",
                                        compoundDocument({{"\001Ole10Native", sized(packageStream("a.gif", "a", gif))}}))},
      {"compound-contents", accessObject("X.Y", "X.Y", compoundDocument({{"CONTENTS", jpegStart()}}))},
  };
  for (const auto& [name, bytes] : seeds)
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return 0;
}
