#pragma once

namespace fuzzsupport {

// Rewrites libFuzzer's command line so that every path on it (corpus folders and files, and the
// values of path flags) is absolute, and crash files go to the starting directory unless a prefix
// is given. Called from LLVMFuzzerInitialize before a harness changes its working directory.
void MakePathArgumentsAbsolute(int* argc, char*** argv);

}  // namespace fuzzsupport
