// The built `kestrix` exports the stack language's C interface, so a word library that a program
// loads resolves its calls back into the app as it does in the test executables.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TestPaths.hpp"

namespace app_word_exports_test {

TEST(KestrixExecutable, ExportsEveryFunctionOfTheLanguagesInterface) {
    const std::string header = kxtest::readText(kxtest::sourceDir() / "Tonewright/Native/Quill/quill.h");
    std::set<std::string> declared;
    const std::regex function(R"(\b(quill(?:vm)?_\w+)\s*\()");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), function); it != std::sregex_iterator(); ++it)
        declared.insert((*it)[1].str());
    ASSERT_GT(declared.size(), 40U) << "quill.h declares the interface";

    const kxtest::ProgramResult symbols = kxtest::runProgram({"nm", "-D", "--defined-only", KX_KESTRIX_EXECUTABLE}, 30.0);
    ASSERT_EQ(symbols.exitCode, 0) << symbols.output;
    std::set<std::string> exported;
    std::istringstream lines(symbols.output);
    for (std::string address, kind, name; lines >> address >> kind >> name;) exported.insert(name);
    for (const std::string& name : declared) EXPECT_TRUE(exported.contains(name)) << name << " is not exported";
}

} // namespace app_word_exports_test
