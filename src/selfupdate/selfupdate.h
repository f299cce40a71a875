// Replacing the loader's own program file with a downloaded release: the
// program taken out of the release package and checked to be a program of
// this system, the swap of the running program's file, its undoing, and the
// clean-up of what a swap or a cut-short update leaves beside the program.
//
// The file names beside the running program P:
//   P's folder + "/TovLoader.update.zip"  the downloaded package
//   P + ".new"                            the new program while it is written
//   P + ".old"                            the previous program after a swap
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tov::selfupdate {

// What a program of this system looks like: the name it has in a release
// package and the bytes it starts with.
struct ProgramKind {
  std::string name;   // matched ignoring letter case
  std::string magic;  // the first bytes of every such program
  std::string what;   // for messages: "a Linux program"
};
// This build's kind: "tovloader", starting with the ELF signature.
const ProgramKind& NativeProgram();

// The program inside a package is copied up to this size (after its magic).
constexpr int64_t kMaxProgram = 256LL << 20;

std::string PackagePath(const std::string& exe);
std::string NewPath(const std::string& exe);
std::string OldPath(const std::string& exe);

// Writes the program of a package to dest: the package itself when it starts
// with the kind's magic, else the entry of that name in a ZIP archive (in
// any folder, letter case ignored, backslashes read as folder separators;
// the first one wins). The result is runnable like `like` (its mode copied) and
// on disk before this returns. Nothing is left at dest on failure.
Error ExtractProgram(const std::string& package, const std::string& dest, const std::string& like,
                     const ProgramKind& kind = NativeProgram());

// Puts NewPath(exe) in the place of exe and keeps the previous program as
// OldPath(exe). exe names a runnable program at every moment: the previous
// one is given its second name first, and the new one then replaces exe in
// one rename, so a crash or a kill at any point leaves a loader at exe.
// afterKeep runs between the two steps (tests stop the process there). On
// failure exe is the previous program and neither other name is left.
Error Swap(const std::string& exe, const std::function<void()>& afterKeep = nullptr);

// Puts the previous program back at exe after a swap (in one rename).
Error Undo(const std::string& exe);

// Deletes what an earlier update left beside exe: the previous program, an
// unfinished new one and the package. True when none of them is left.
bool RemoveLeftovers(const std::string& exe);

}  // namespace tov::selfupdate
