// The top-level streams of an OLE 2 compound document (structured storage), read with libgsf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mdbtool {

struct CompoundStream {
  std::string name;  // as stored, e.g. "\1Ole10Native", "CONTENTS"
  std::vector<uint8_t> bytes;
};

// True when `data` starts with the compound document signature D0 CF 11 E0 A1 B1 1A E1.
bool isCompoundDocument(const uint8_t* data, size_t size);

// Reads every stream directly below the root (storages are skipped). Returns false, with `error`
// set, when the document cannot be read; a stream claiming more bytes than the document holds
// counts as damage.
bool readCompoundStreams(const uint8_t* data, size_t size, std::vector<CompoundStream>& streams, std::string& error);

} // namespace mdbtool
