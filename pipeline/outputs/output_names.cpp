/*
 * Makes a view's file name by inserting the side ahead of the extension.
 */
#include "output_names.h"

std::string view_file_name(const std::string& path, const char* side) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot in a folder's name starts no extension: a.b/pic with "_L" gives a.b/pic_L.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + side;
  return path.substr(0, dot) + side + path.substr(dot);
}
