#include "db/FbClient.h"

#include <initializer_list>

#include "db/ConnectionConfig.h"

#ifdef _WIN32
#include <windows.h>

#include "base/System.h"
#include "base/Unicode.h"
#include "win/Libraries.h"
#include "win/Paths.h"
#else
#include <dlfcn.h>
#endif

namespace db {

namespace {

// The one place that knows how this platform loads a library and finds a symbol.
#ifdef _WIN32
// Looked for by our own rules and loaded by its full path: never from the current directory.
// The configuration's name is code page 1252 text; the search and the load go by Unicode paths.
void* OpenModule(const std::string& name) {
  return reinterpret_cast<void*>(win::LoadLibraryFromSearch(base::unicode::FromCp1252(name)));
}
void* FindSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
// The file OpenModule will load, found by the same rules; empty when there is none.
std::string FileToLoad(const std::string& name) {
  return base::unicode::ToCp1252(win::FindLibrary(base::unicode::FromCp1252(name)));
}
// Why the last OpenModule failed, in the system's words (code page 1252), with its code.
std::string LoadFailureReason() { return base::sys::LastError().Logged(); }
// For the log: code page 1252, "?" for what it lacks.
std::string ModulePath(void* module, void*) {
  return base::unicode::ToCp1252(win::ModulePath(static_cast<HMODULE>(module)));
}
#else
void* OpenModule(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* FindSymbol(void* module, const char* name) { return dlsym(module, name); }
std::string FileToLoad(const std::string& name) { return name; }
std::string LoadFailureReason() {
  const char* text = dlerror();
  return text ? text : "unknown reason";
}
// The loader's name for the file that holds one of the library's symbols.
std::string ModulePath(void*, void* symbol) {
  Dl_info info{};
  return symbol && dladdr(symbol, &info) && info.dli_fname ? info.dli_fname : std::string();
}
#endif

}  // namespace

std::shared_ptr<FbClient> FbClient::Load(const std::string& libraryName,
                                         const std::function<void(const std::string&)>& loading) {
  std::shared_ptr<FbClient> client(new FbClient());
  client->name_ = libraryName;
  if (loading) {
    const std::string file = FileToLoad(libraryName);
    if (!file.empty()) loading(file);
  }
  client->module_.Reset(OpenModule(libraryName));
  if (!client->module_) {
    const std::string reason = LoadFailureReason();
    throw EDatabaseError(ErrorKind::ClientLibrary, "Unable to load " + libraryName + ": " + reason);
  }
  IscApi& table = client->api_;
  const auto find = [&](const char* symbol) { return FindSymbol(client->module_.Get(), symbol); };
  DB_FBCLIENT_CALLS(RUNTIME_CALL_LOOKUP)
  DB_FBCLIENT_OPTIONAL_CALLS(RUNTIME_CALL_LOOKUP)
  const char* missing = nullptr;
  DB_FBCLIENT_CALLS(RUNTIME_CALL_CHECK)
  if (missing)
    throw EDatabaseError(ErrorKind::ClientLibrary,
                         std::string("Entry point ") + missing + " not found in " + libraryName);
  return client;
}

std::string FbClient::LoadedPath() const {
  return ModulePath(module_.Get(), reinterpret_cast<void*>(api_.attach_database));
}

FbClient::~FbClient() = default;

void FbClient::LoadedLibrary::Close(void* module) {
#ifdef _WIN32
  FreeLibrary(static_cast<HMODULE>(module));
#else
  dlclose(module);
#endif
}

std::string FbClient::ErrorText(const IscStatus* status) const {
  std::string text;
  const IscStatus* cursor = status;
  char buffer[1024];
  for (int guard = 0; guard < 32; ++guard) {
    buffer[0] = '\0';
    const IscLong n = api_.fb_interpret ? api_.fb_interpret(buffer, sizeof buffer, &cursor)
                                        : api_.interprete(buffer, &cursor);
    if (n <= 0) break;
    if (!text.empty()) text += '\n';
    text += buffer;
  }
  if (text.empty()) text = "Database error " + std::to_string(GdsCode(status));
  return text;
}

namespace {

// True when any error code of a failed status is one of codes.
bool HasCode(const IscStatus* status, std::initializer_list<long> codes) {
  if (!Failed(status)) return false;
  for (int i = 0; i + 1 < kStatusLength && status[i] != arg::kEnd && status[i] != arg::kWarning;) {
    const IscStatus kind = status[i];
    if (kind == arg::kGds)
      for (long code : codes)
        if (static_cast<long>(status[i + 1]) == code) return true;
    i += (kind == arg::kCString) ? 3 : 2;
  }
  return false;
}

}  // namespace

bool ShowsConnectionLost(const IscStatus* status) {
  return HasCode(status,
                 {gds::kBadDbHandle, gds::kShutdown, gds::kConnLost, gds::kNetworkError,
                  gds::kNetReadErr, gds::kNetWriteErr, gds::kLostDbConnection, gds::kAttShutdown});
}

bool ShowsLockConflict(const IscStatus* status) {
  return HasCode(status,
                 {gds::kDeadlock, gds::kLockConflict, gds::kUpdateConflict, gds::kLockTimeout});
}

bool ShowsTpbRefused(const IscStatus* status) {
  return HasCode(status, {gds::kBadTpbContent, gds::kBadTpbForm});
}

}  // namespace db
