#include "db/FbClient.h"

#include "db/ConnectionConfig.h"

#ifdef _WIN32
#include <windows.h>

#include "app/win/Libraries.h"
#else
#include <dlfcn.h>
#endif

namespace db {

namespace {

// The one place that knows how this platform loads a library and finds a symbol.
#ifdef _WIN32
// Looked for by our own rules and loaded by its full path: never from the current directory.
void* OpenModule(const std::string& name) {
  return reinterpret_cast<void*>(win::LoadLibraryFromSearch(name));
}
void* FindSymbol(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void CloseModule(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }
#else
void* OpenModule(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* FindSymbol(void* module, const char* name) { return dlsym(module, name); }
void CloseModule(void* module) { dlclose(module); }
#endif

template <typename Fn>
void Bind(void* module, const char* name, Fn& slot, bool required, const std::string& library) {
  void* p = FindSymbol(module, name);
  if (!p && required) throw EDatabaseError(std::string("Entry point ") + name + " not found in " + library);
  slot = reinterpret_cast<Fn>(p);
}

}  // namespace

std::shared_ptr<FbClient> FbClient::Load(const std::string& libraryName) {
  std::shared_ptr<FbClient> client(new FbClient());
  client->name_ = libraryName;
  client->module_ = OpenModule(libraryName);
  if (!client->module_) throw EDatabaseError("Unable to load " + libraryName);
  IscApi& a = client->api_;
  const std::string& n = libraryName;
  void* m = client->module_;
  Bind(m, "isc_attach_database", a.attach_database, true, n);
  Bind(m, "isc_detach_database", a.detach_database, true, n);
  Bind(m, "isc_start_multiple", a.start_multiple, true, n);
  Bind(m, "isc_commit_transaction", a.commit_transaction, true, n);
  Bind(m, "isc_rollback_transaction", a.rollback_transaction, true, n);
  Bind(m, "isc_dsql_allocate_statement", a.dsql_allocate_statement, true, n);
  Bind(m, "isc_dsql_prepare", a.dsql_prepare, true, n);
  Bind(m, "isc_dsql_describe", a.dsql_describe, true, n);
  Bind(m, "isc_dsql_execute", a.dsql_execute, true, n);
  Bind(m, "isc_dsql_fetch", a.dsql_fetch, true, n);
  Bind(m, "isc_dsql_free_statement", a.dsql_free_statement, true, n);
  Bind(m, "isc_dsql_execute_immediate", a.dsql_execute_immediate, true, n);
  Bind(m, "isc_interprete", a.interprete, true, n);
  Bind(m, "isc_sqlcode", a.sqlcode, true, n);
  Bind(m, "fb_interpret", a.fb_interpret, false, n);
  return client;
}

FbClient::~FbClient() {
  if (module_) CloseModule(module_);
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

bool ShowsConnectionLost(const IscStatus* status) {
  if (!Failed(status)) return false;
  for (int i = 0; i + 1 < kStatusLength && status[i] != arg::kEnd && status[i] != arg::kWarning;) {
    const IscStatus kind = status[i];
    if (kind == arg::kGds) {
      switch (static_cast<long>(status[i + 1])) {
        case gds::kBadDbHandle:
        case gds::kShutdown:
        case gds::kConnLost:
        case gds::kNetworkError:
        case gds::kNetReadErr:
        case gds::kNetWriteErr:
        case gds::kLostDbConnection:
        case gds::kAttShutdown:
          return true;
        default:
          break;
      }
    }
    i += (kind == arg::kCString) ? 3 : 2;
  }
  return false;
}

}  // namespace db
