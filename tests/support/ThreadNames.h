#pragma once

#include <string>

namespace varnolt::test
{
/** How many threads of this process carry the name. */
int countThreadsNamed (const std::string& name);
} // namespace varnolt::test
