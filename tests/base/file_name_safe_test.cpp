#include "base/file_name_safe.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// A configuration's name becomes one file name: never a path into another
// folder, and two names never share a file.
TEST(FileNameSafeTest, NamesStayOneFileNameEachAndDistinct)
{
    const struct {
        std::string name;
        std::string safe;
    } cases[] = {
        {"Store2", "Store2"},
        {"../../etc/x", "..%2F..%2Fetc%2Fx"},
        {"a/b", "a%2Fb"},
        {"a%2Fb", "a%252Fb"},
        {"100%", "100%25"},
        {"with space\\and back", "with space\\and back"},
    };
    std::set<std::string> files;
    for (const auto& c : cases) {
        EXPECT_EQ(FileNameSafe(c.name), c.safe) << c.name;
        EXPECT_EQ(c.safe.find('/'), std::string::npos);
        files.insert(c.safe);
    }
    EXPECT_EQ(files.size(), std::size(cases));
}

}  // namespace
