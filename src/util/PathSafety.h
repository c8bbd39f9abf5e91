// Paths that come from the back end (client and Java folders, file lists, jar masks, checked folders) are
// outside input: they may only name places below the working folder.
#pragma once
#include <string>

// True when Path is relative and stays below the folder it is relative to: not empty, no leading "/" or
// "\", no drive ("C:") or scheme, no ".." component, no NUL byte. Either separator counts. "." components
// and empty components ("a//b") are harmless and allowed.
bool IsSafeRelativePath(const std::string& Path);

// The same, but an empty Path is allowed: it names the folder itself (an empty natives or assets folder).
bool IsSafeRelativePathOrEmpty(const std::string& Path);

// The same, and Path names a folder below, not the folder itself: at least one component is neither
// empty nor "." ("." and "./" name the folder they are relative to).
bool IsSafeSubfolderPath(const std::string& Path);
