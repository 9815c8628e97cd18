// Paths as the process and its messages need them.
#include "paths.h"

#include "printable.h"

std::string folderpath(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string folderof(const std::string &path)
{
    return path.find('/') == std::string::npos ? "the current folder"
                                               : "\"" + printable(folderpath(path)) + "\"";
}
