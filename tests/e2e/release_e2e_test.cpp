// The executable as released: signed by scripts/release (tests/release/release_test signs it with
// a throw-away certificate and leaves it in E2E_RELEASE_DIR), it loads and completes an update
// under Wine as the build does; the signature disturbs neither the loader nor the run.
#include <cstdint>
#include <string>

#include "tests/e2e/updater_run.h"

namespace e2e {
namespace {

uint32_t Le32(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// The size of the PE file's certificate table (its Authenticode signature), 0 when it has none:
// the fifth data directory, 96 (PE32) or 112 (PE32+) bytes into the optional header.
uint32_t CertificateTableSize(const std::string& pe) {
  const size_t optional = Le32(pe, 60) + 24;
  if (optional + 2 > pe.size()) return 0;
  const bool pe32plus = static_cast<unsigned char>(pe[optional]) == 0x0b &&
                        static_cast<unsigned char>(pe[optional + 1]) == 0x02;
  return Le32(pe, optional + (pe32plus ? 112 : 96) + 4 * 8 + 4);
}

class Release : public UpdaterRun {};

TEST_F(Release, SignedExecutableCompletesAnUpdate) {
  const std::string released = std::string(E2E_RELEASE_DIR) + (I686() ? "/i686" : "/x86_64") +
                               "/Zivuz_Brelomix_Pacote_Topdata.exe";
  ASSERT_TRUE(Exists(released)) << "no released executable at " << released
                                << ": tests/release/release_test makes it";
  ASSERT_GT(CertificateTableSize(ReadFile(released)), 0u) << released << " is not signed";
  Install();
  CopyFile(released, app_.Exe());
  const Report& r = Run();

  ExpectUpdateCompleted(r, db_, WinPath(app_.dir));
  EXPECT_EQ(ReadFile(Script()), ScriptFor(WinPath(app_.dir)));
}

}  // namespace
}  // namespace e2e
