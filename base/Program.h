// The program's own name: its executable's, and the one the first line of its runs gives in the
// log, by which the log also knows files that earlier versions wrote.
#pragma once

namespace base {

inline constexpr const char kProgramName[] = "Zivuz_Brelomix_Pacote_Topdata";

}  // namespace base
