cmake_minimum_required(VERSION 3.25)
# The hosting guide's C# sample compiles as the guide says to use it: its
# first csharp block as a file of the project, its second one as the body of
# a plug-in's Load method, unchanged.
#   -DGUIDE=docs/hosting.md -DSTUB=plugin_stub.cs -DWORK=dir
find_program(MCS mcs)
if(NOT MCS)
  message(FATAL_ERROR "mcs (Debian's mono-mcs) not found: scripts/install-deps installs it")
endif()
file(READ ${GUIDE} guide)
# Block by block with FIND: C# is full of ';', which a CMake list would split.
set(rest "${guide}")
set(count 0)
while(TRUE)
  string(FIND "${rest}" "```csharp\n" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR at "${at} + 10")
  string(SUBSTRING "${rest}" ${at} -1 rest)
  string(FIND "${rest}" "```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "an unterminated csharp block in ${GUIDE}")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} block${count})
  math(EXPR count "${count} + 1")
endwhile()
if(NOT count EQUAL 2)
  message(FATAL_ERROR "expected 2 csharp blocks in ${GUIDE}, found ${count}")
endif()
set(host_file "${block0}")
set(load_body "${block1}")
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/QuenvarHost.cs "${host_file}")
file(WRITE ${WORK}/SamplePlugin.cs "using System;

public class SamplePlugin : BepInEx.Unity.IL2CPP.BasePlugin
{
    public override void Load()
    {
${load_body}
    }

    public override bool Unload()
    {
        QuenvarHost.Stop();
        return true;
    }
}
")
execute_process(COMMAND ${MCS} -langversion:7.2 -warnaserror -target:library -out:${WORK}/sample.dll
    ${WORK}/QuenvarHost.cs ${WORK}/SamplePlugin.cs ${STUB}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the guide's C# sample does not compile:\n${out}${err}")
endif()
message(STATUS "the guide's C# sample compiles")
