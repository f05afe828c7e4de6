#include "server/fortune_service/server_options.h"
#include "server/ready_line/ready_line.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

// What server/README.md tells a person of the program, held to the code: every flag the
// parser knows, and the ready line as the service writes it.
namespace {

using namespace sorafuda::server;

std::string readme() {
    std::ifstream file(SORAFUDA_SERVER_README, std::ios::binary);
    EXPECT_TRUE(file) << "cannot read " << SORAFUDA_SERVER_README;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(ServerReadme, NamesEveryFlag) {
    const std::string text = readme();
    for (const std::string_view flag : flag_names()) {
        EXPECT_NE(text.find('`' + std::string(flag) + '`'), std::string::npos)
            << flag << " is not in " << SORAFUDA_SERVER_README;
    }
}

TEST(ServerReadme, ShowsTheReadyLineAsTheServiceWritesIt) {
    const std::string text = readme();
    EXPECT_NE(text.find('`' + ready_line_form() + '`'), std::string::npos)
        << "the form " << ready_line_form();
    // Its example is a line of its own, indented as a block of code.
    int examples = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(' ');
        examples += start != std::string::npos && parse_ready_line(line.substr(start)) ? 1 : 0;
    }
    EXPECT_EQ(examples, 1) << "examples of the ready line";
}

}  // namespace
