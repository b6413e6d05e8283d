// The program's own name: its executable's, and the one the first line of its runs gives in the
// log, by which the log also knows the files it wrote before (whose lines began so).
#pragma once

namespace base {

inline constexpr const char kProgramName[] = "Zivuz_Brelomix_Pacote_Topdata";

}  // namespace base
