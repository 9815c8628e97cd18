// Paths as the process and its messages need them.
#pragma once

#include <string>

// The folder a path lies in: "." for a bare name.
std::string folderpath(const std::string &path);

// The folder a path lies in, as a person would say it: "the current folder"
// for a bare name, else the folder's name in quotes.
std::string folderof(const std::string &path);
