// A command or an environment as execve takes it.
#pragma once

#include <string>
#include <vector>

// Pointers to the words, ended by a null pointer; `words` must outlive them.
inline std::vector<char*> execWords(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (const std::string& word : words)
    pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}
