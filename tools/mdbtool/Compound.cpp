#include "tools/mdbtool/Compound.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>

namespace mdbtool {
namespace {

#ifndef PICBASE_GSF_LIBRARY
#define PICBASE_GSF_LIBRARY "libgsf-1.so"
#endif

// libgsf, loaded the first time a compound document is read: the commands that never meet one
// (listing tables, printing rows) do not pay for loading it and the GLib libraries beneath it,
// which cost more than the rest of a short run. Every call below goes through these pointers.
struct Gsf {
  void (*init)();
  GsfInput* (*inputMemoryNew)(const guint8*, gsf_off_t, gboolean);
  GsfInfile* (*infileMsoleNew)(GsfInput*, GError**);
  int (*infileNumChildren)(GsfInfile*);
  GsfInput* (*infileChildByIndex)(GsfInfile*, int);
  const char* (*infileNameByIndex)(GsfInfile*, int);
  gsf_off_t (*inputSize)(GsfInput*);
  const guint8* (*inputRead)(GsfInput*, size_t, guint8*);
  GType (*infileGetType)();
  gboolean (*typeCheckInstanceIsA)(GTypeInstance*, GType);
  void (*objectUnref)(gpointer);
  void (*errorFree)(GError*);
  guint (*logSetHandler)(const gchar*, GLogLevelFlags, GLogFunc, gpointer);
};

// Which symbol fills which pointer. Checked in this order: an error names the first one missing.
template <class T> struct Symbol {
  const char* name;
  T Gsf::*member;
};
template <class T> Symbol(const char*, T Gsf::*) -> Symbol<T>;  // for compilers without aggregate deduction
constexpr auto kSymbols = std::make_tuple(
    Symbol{"gsf_init", &Gsf::init},
    Symbol{"gsf_input_memory_new", &Gsf::inputMemoryNew},
    Symbol{"gsf_infile_msole_new", &Gsf::infileMsoleNew},
    Symbol{"gsf_infile_num_children", &Gsf::infileNumChildren},
    Symbol{"gsf_infile_child_by_index", &Gsf::infileChildByIndex},
    Symbol{"gsf_infile_name_by_index", &Gsf::infileNameByIndex},
    Symbol{"gsf_input_size", &Gsf::inputSize},
    Symbol{"gsf_input_read", &Gsf::inputRead},
    Symbol{"gsf_infile_get_type", &Gsf::infileGetType},
    Symbol{"g_type_check_instance_is_a", &Gsf::typeCheckInstanceIsA},
    Symbol{"g_object_unref", &Gsf::objectUnref},
    Symbol{"g_error_free", &Gsf::errorFree},
    Symbol{"g_log_set_handler", &Gsf::logSetHandler});

// Fills every pointer of `gsf` from `lib`; returns the name of the first symbol missing, or "".
std::string bindAll(void* lib, Gsf& gsf) {
  std::string missing;
  std::apply(
      [&](const auto&... symbol) {
        auto bind = [&](const auto& s) {
          auto& fn = gsf.*s.member;
          fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, s.name));
          if (!fn && missing.empty()) missing = s.name;
        };
        (bind(symbol), ...);
      },
      kSymbols);
  return missing;
}

// The library, or null with `error` saying why it cannot be used.
const Gsf* loadGsf(std::string& error) {
  static Gsf gsf;
  static std::string failure;
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    void* lib = dlopen(PICBASE_GSF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libgsf-1.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      failure = std::string("cannot load libgsf (") + (why ? why : PICBASE_GSF_LIBRARY) + ")";
      return;
    }
    const std::string missing = bindAll(lib, gsf);
    if (!missing.empty()) {
      failure = "cannot use libgsf (no " + missing + ")";
      return;  // the library stays loaded: it is never unloaded anyway
    }
    gsf.init();
    // A damaged document is reported by our own message; the library's notices would only repeat it.
    // Some of them carry no log domain, so the default domain is quietened too (nothing else in
    // this program logs through GLib).
    const auto levels = GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                       G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_CRITICAL);
    for (const char* domain : {"libgsf:msole", "libgsf", static_cast<const char*>(nullptr)})
      gsf.logSetHandler(domain, levels, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    ready = true;
  });
  if (!ready) {
    error = failure;
    return nullptr;
  }
  return &gsf;
}

// Owns one GObject reference.
template <class T> struct Ref {
  const Gsf& gsf;
  T* p = nullptr;
  Ref(const Gsf& g, T* x) : gsf(g), p(x) {}
  ~Ref() {
    if (p) gsf.objectUnref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

} // namespace

bool isCompoundDocument(const uint8_t* data, size_t size) {
  static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  return size >= sizeof sig && std::memcmp(data, sig, sizeof sig) == 0;
}

bool readCompoundStreams(const uint8_t* data, size_t size, std::vector<CompoundStream>& streams, std::string& error) {
  streams.clear();
  if (!isCompoundDocument(data, size)) {
    error = "no compound document signature";
    return false;
  }
  const Gsf* g = loadGsf(error);
  if (!g) return false;
  const Gsf& gsf = *g;
  Ref<GsfInput> input(gsf, gsf.inputMemoryNew(data, gsf_off_t(size), FALSE));
  GError* gerr = nullptr;
  Ref<GsfInfile> root(gsf, gsf.infileMsoleNew(input.p, &gerr));
  if (!root.p) {
    error = std::string("damaged compound document") + (gerr && gerr->message ? std::string(": ") + gerr->message : "");
    if (gerr) gsf.errorFree(gerr);
    return false;
  }
  const int n = gsf.infileNumChildren(root.p);
  for (int i = 0; i < n; ++i) {
    Ref<GsfInput> child(gsf, gsf.infileChildByIndex(root.p, i));
    if (!child.p) continue;
    const bool storage = gsf.typeCheckInstanceIsA(reinterpret_cast<GTypeInstance*>(child.p), gsf.infileGetType()) &&
                         gsf.infileNumChildren(reinterpret_cast<GsfInfile*>(child.p)) >= 0;
    if (storage) continue;
    const gsf_off_t length = gsf.inputSize(child.p);
    if (length < 0 || uint64_t(length) > size) {
      error = "damaged compound document: a stream is longer than the document";
      return false;
    }
    CompoundStream s;
    const char* name = gsf.infileNameByIndex(root.p, i);
    s.name = name ? name : "";
    s.bytes.resize(size_t(length));
    size_t done = 0;
    while (done < s.bytes.size()) {
      const size_t piece = std::min<size_t>(s.bytes.size() - done, 64 * 1024);
      if (!gsf.inputRead(child.p, piece, s.bytes.data() + done)) {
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
