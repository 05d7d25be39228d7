// The banner by its shape, on any host: five lines of 79, 79, 79, 79 and 77
// characters, the name drawn with " _-./\|'`" in the first 47 columns and a
// box of dashes and bars after it, the version v1.o among them. Its letters
// are not compared: a test that copied them would only restate them.
#pragma once

#include <string>

// What is wrong with the banner at the start of `console`, whose lines end
// with `lineEnd`; "" when it has its shape. `rest` receives what follows it.
std::string bannerProblem(const std::string& console,
                          const std::string& lineEnd, std::string* rest);
