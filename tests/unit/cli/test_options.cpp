#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/options.h"

namespace pixport {
namespace {

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// An option as the man page and the completion show it: a low-bit option with its 1 (-r1).
std::string shown(const OptionRow& row) {
    return row.value == OptionValue::low_bit ? row.example : row.spelling;
}

// The options the man page describes: every "Fl name" of its ".It" lines, as "-name".
std::set<std::string> man_page_options() {
    std::istringstream lines(read_text(PIXPORT_SOURCE_DIR "/man/pixport.1"));
    std::set<std::string> found;
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with(".It ")) continue;
        std::istringstream words(line);
        std::string word;
        bool flag = false;
        while (words >> word) {
            if (flag) found.insert("-" + word);
            flag = word == "Fl";
        }
    }
    return found;
}

// The words of one array of the bash completion: name=(words ...), over several lines.
std::set<std::string> completion_words(const std::string& array) {
    const std::string text = read_text(PIXPORT_SOURCE_DIR "/completion/pixport.bash");
    const std::size_t start = text.find("\n" + array + "=(");
    EXPECT_NE(start, std::string::npos) << array;
    if (start == std::string::npos) return {};
    const std::size_t open = text.find('(', start);
    std::istringstream words(text.substr(open + 1, text.find(')', open) - open - 1));
    std::set<std::string> found;
    std::string word;
    while (words >> word) found.insert(word);
    return found;
}

// The man page and the completion name every option of the table, so that an option added to
// the table and missing from either fails here.
TEST(OptionTable, ManPageAndCompletionNameEveryOption) {
    const std::set<std::string> man = man_page_options();
    const std::set<std::string> options = completion_words("_pixport_options");
    const std::set<std::string> valued = completion_words("_pixport_valued");
    const std::set<std::string> alone = completion_words("_pixport_alone");
    for (const OptionRow& row : option_rows()) {
        std::string in_man = shown(row);
        if (in_man.ends_with('=')) in_man.pop_back();
        EXPECT_TRUE(man.count(in_man)) << row.spelling << " is not described in man/pixport.1";
        EXPECT_TRUE(options.count(shown(row))) << row.spelling << " is not completed";
        const bool takes_value =
            row.value != OptionValue::none && row.value != OptionValue::low_bit;
        EXPECT_EQ(valued.count(row.spelling) == 1, takes_value) << row.spelling;
    }
    for (const AloneRow& row : alone_rows()) {
        EXPECT_TRUE(man.count(row.spelling)) << row.spelling << " is not described";
        EXPECT_TRUE(alone.count(row.spelling)) << row.spelling << " is not completed";
    }
    // And nothing is completed that the table does not have.
    for (const std::string& word : options) {
        const OptionRow* row = find_option(word);
        EXPECT_TRUE(row != nullptr && (word == row->spelling || word.starts_with(row->spelling)))
            << word << " is completed but is no option";
    }
}

// Each spelling is matched by its own row, whatever the order of the table: the longest
// spelling an argument begins with wins.
TEST(OptionTable, EachSpellingFindsItsOwnRow) {
    for (const OptionRow& row : option_rows()) {
        EXPECT_EQ(find_option(row.spelling), &row) << row.spelling;
        EXPECT_EQ(find_option(row.example), &row) << row.example;
    }
    const struct {
        const char* argument;
        const char* row;  // nullptr: no row
    } cases[] = {
        {"-co5", "-c"},         {"-com", "-com"},        {"-b16", "-b"},         {"-b2", "-b"},
        {"-B3", "-B"},          {"-B32x", "-B32"},       {"-3320", "-332"},      {"-33", nullptr},
        {"-m7", nullptr},       {"-", nullptr},          {"x.bin", nullptr},     {"--b8", nullptr},
        {"--preview", nullptr}, {"--dither=1", nullptr}, {"--json=", "--json="},
    };
    for (const auto& c : cases) {
        const OptionRow* row = find_option(c.argument);
        if (c.row == nullptr) {
            EXPECT_EQ(row, nullptr) << c.argument;
        } else {
            ASSERT_NE(row, nullptr) << c.argument;
            EXPECT_STREQ(row->spelling, c.row) << c.argument;
        }
    }
}

// A typing slip is answered with the options near it; an argument near nothing, or near too
// many, with none.
TEST(OptionTable, NearOptions) {
    const struct {
        const char* argument;
        const char* except;
        const char* near;
    } cases[] = {
        {"-B8", "-B", "-b8"},
        {"-A1", "", "-a"},
        {"-m7", "", "-m8"},
        {"-33", "", "-332"},
        {"--b8", "", "-b8"},
        {"--colour=16", "", "--colors="},
        {"--colour", "", "--colors="},
        {"--pallete=x.gpl", "", "--palette="},
        {"--dither=1", "", "--dither"},
        {"--fil=320x240", "", "--fit= or --fill="},
        {"--resise=8x8", "", "--resize="},
        {"--watch=1", "", "--watch"},
        {"-o", "", ""},
        {"x.bin", "", ""},
        {"--bogus", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(near_options(c.argument, c.except), c.near) << c.argument;
}

}  // namespace
}  // namespace pixport
