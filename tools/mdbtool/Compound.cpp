#include "tools/mdbtool/Compound.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <cstring>
#include <mutex>

namespace mdbtool {
namespace {

// Owns one GObject reference.
template <class T> struct Ref {
  T* p = nullptr;
  explicit Ref(T* x) : p(x) {}
  ~Ref() {
    if (p) g_object_unref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    gsf_init();
    // A damaged document is reported by our own message; the library's notices would only repeat it.
    // Some of them carry no log domain, so the default domain is quietened too (nothing else in
    // this program logs through GLib).
    const auto levels = GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                       G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_CRITICAL);
    for (const char* domain : {"libgsf:msole", "libgsf", static_cast<const char*>(nullptr)})
      g_log_set_handler(domain, levels, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
}

} // namespace

bool isCompoundDocument(const uint8_t* data, size_t size) {
  static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return size >= sizeof sig && std::memcmp(data, sig, sizeof sig) == 0;
}

bool readCompoundStreams(const uint8_t* data, size_t size, std::vector<CompoundStream>& streams, std::string& error) {
  initOnce();
  streams.clear();
  if (!isCompoundDocument(data, size)) {
    error = "no compound document signature";
    return false;
  }
  Ref<GsfInput> input(gsf_input_memory_new(data, gsf_off_t(size), FALSE));
  GError* gerr = nullptr;
  Ref<GsfInfile> root(gsf_infile_msole_new(input.p, &gerr));
  if (!root.p) {
    error = std::string("damaged compound document") + (gerr && gerr->message ? std::string(": ") + gerr->message : "");
    if (gerr) g_error_free(gerr);
    return false;
  }
  const int n = gsf_infile_num_children(root.p);
  for (int i = 0; i < n; ++i) {
    Ref<GsfInput> child(gsf_infile_child_by_index(root.p, i));
    if (!child.p) continue;
    if (GSF_IS_INFILE(child.p) && gsf_infile_num_children(GSF_INFILE(child.p)) >= 0) continue;  // a storage
    const gsf_off_t length = gsf_input_size(child.p);
    if (length < 0 || uint64_t(length) > size) {
      error = "damaged compound document: a stream is longer than the document";
      return false;
    }
    CompoundStream s;
    const char* name = gsf_infile_name_by_index(root.p, i);
    s.name = name ? name : "";
    s.bytes.resize(size_t(length));
    size_t done = 0;
    while (done < s.bytes.size()) {
      const size_t piece = std::min<size_t>(s.bytes.size() - done, 64 * 1024);
      if (!gsf_input_read(child.p, piece, s.bytes.data() + done)) {
        error = "damaged compound document: stream \"" + s.name + "\" cannot be read";
        return false;
      }
      done += piece;
    }
    streams.push_back(std::move(s));
  }
  return true;
}

} // namespace mdbtool
