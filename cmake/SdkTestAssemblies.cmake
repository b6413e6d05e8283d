# Real .NET assemblies named SDK_Inner_REP for the tests, built at build time by Mono's C#
# compiler (Debian's mono-mcs, `mcs -target:library`) from tests/sdk/assembly/: none is kept in
# the repository. Each is DIR/LABEL/SDK_Inner_REP.dll, of the version the label stands for:
#   v1   1.0.0.0            any CPU (a PE32 image)
#   v2   2.1.3.4            any CPU
#   x64  1.2.65534.40000    x64 only (a PE32+ image)
#   wide 3.0.0.1            heaps past 64 KB, so their indexes take 4 bytes: long attribute
#                           texts (#Blob) and thousands of long method names (#Strings)
# add_sdk_test_assemblies(TARGET DIR) defines TARGET, which builds them. Without mcs the target
# builds nothing, and every test that needs an assembly fails saying the file is missing.
find_program(MCS_EXECUTABLE mcs)

function(add_sdk_test_assemblies target dir)
  set(source ${CMAKE_SOURCE_DIR}/tests/sdk/assembly/SdkInnerRep.cs)
  set(outputs)
  if(NOT MCS_EXECUTABLE)
    message(WARNING "mcs not found (scripts/install-deps installs mono-mcs): no .NET assemblies for the tests")
  else()
    # mcs takes attribute texts of up to about 16 KB: eight of 10 KB each, one per method.
    string(REPEAT "Inner REP " 1000 note)
    set(methods "")
    foreach(i RANGE 1 2600)
      if(i LESS_EQUAL 8)
        string(APPEND methods "  [System.Obsolete(\"${i} ${note}\")]\n")
      endif()
      string(APPEND methods "  public void MarkingOfTheClockNumber${i}WithAFairlyLongName() {}\n")
    endforeach()
    set(wide_extra "namespace SDK_Inner_REP { public class Wide {\n${methods}} }\n")
    foreach(assembly "v1;1.0.0.0;anycpu" "v2;2.1.3.4;anycpu" "x64;1.2.65534.40000;x64"
                 "wide;3.0.0.1;anycpu")
      list(GET assembly 0 label)
      list(GET assembly 1 version)
      list(GET assembly 2 platform)
      set(out ${dir}/${label})
      set(extra "")
      if(label STREQUAL "wide")
        string(CONCAT extra ${wide_extra})
      endif()
      file(CONFIGURE OUTPUT ${out}/Version.cs
           CONTENT "[assembly: System.Reflection.AssemblyVersion(\"${version}\")]\n${extra}")
      add_custom_command(
        OUTPUT ${out}/SDK_Inner_REP.dll
        COMMAND ${MCS_EXECUTABLE} -nologo -target:library -platform:${platform}
                -out:${out}/SDK_Inner_REP.dll ${source} ${out}/Version.cs
        DEPENDS ${source} ${out}/Version.cs
        COMMENT "Building the test assembly SDK_Inner_REP ${version} (${platform})"
        VERBATIM)
      list(APPEND outputs ${out}/SDK_Inner_REP.dll)
    endforeach()
  endif()
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()
