// Finding the option an argument spells, reading its value, and the options near a slip:
// the lookups the parser and the checks make in the option table (options.cpp).
#include <algorithm>
#include <vector>

#include "cli/options.h"

namespace pixport {

namespace {

bool is_long(std::string_view spelling) { return spelling.starts_with("--"); }

// Edit distance of two spellings, with a transposition counted as one edit.
std::size_t distance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t same = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + same});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

}  // namespace

const OptionRow* find_option(std::string_view argument) {
    const OptionRow* best = nullptr;
    const bool long_argument = argument.starts_with("--");
    for (const OptionRow& row : option_rows()) {
        const std::string_view spelling = row.spelling;
        if (is_long(spelling) != long_argument) continue;
        if (long_argument) {
            // A long option is the whole argument, or its name up to "=" and a value.
            const bool match =
                spelling.ends_with('=') ? argument.starts_with(spelling) : argument == spelling;
            if (match) return &row;
            continue;
        }
        if (argument.starts_with(spelling) &&
            (best == nullptr || spelling.size() > std::string_view(best->spelling).size())) {
            best = &row;
        }
    }
    return best;
}

std::string_view option_value(const OptionRow& row, std::string_view argument) {
    return argument.substr(std::string_view(row.spelling).size());
}

std::uint32_t option_number(const OptionRow& row, std::string_view value, bool& clean) {
    clean = true;
    if (row.value == OptionValue::decimal) {
        for (const char c : value) clean = clean && c >= '0' && c <= '9';
        return decimal_number(value);
    }
    for (const char c : value) {
        clean =
            clean && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    }
    return hex_number(value);
}

std::uint32_t hex_digit_value(char c) {
    std::uint32_t v = signed_code(c) - 48u;
    if (v >= 10u) v -= 7u;
    if (v > 32u) v -= 32u;
    return v;
}

std::string near_options(std::string_view argument, std::string_view except) {
    const auto lower = [](std::string_view text) {
        std::string l(text);
        for (char& c : l) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        return l;
    };
    // Scores in half edits: a difference of case alone (-B8 for -b8) is half an edit. A valued
    // option's spelling is compared with as many characters of the argument (-A1 with -a).
    std::size_t best = 5;
    std::vector<std::string_view> near;
    for (const OptionRow& row : option_rows()) {
        const std::string_view form = row.spelling;
        if (form == except) continue;
        std::string_view compared = argument;
        if (row.value != OptionValue::none && argument.size() > form.size() &&
            is_long(form) == argument.starts_with("--")) {
            compared = argument.substr(0, form.size());
            // A long option's name is what comes before its "=": "--dither=1" is no slip of
            // "--fit=" because their first six characters are near.
            const std::size_t equals = argument.find('=');
            if (is_long(form) && equals != std::string_view::npos) {
                compared = argument.substr(0, equals + 1);
            }
        }
        // A one-letter spelling is near another argument only by its case: "-o" is no slip of
        // "-a" or "-s".
        std::size_t score = form.size() > 2 ? 2 * distance(compared, form) : best + 1;
        // A long option written without its "=" (--colour for --colors=).
        if (form.ends_with('=') && argument.find('=') == std::string_view::npos) {
            score = std::min(score, 2 * distance(argument, form.substr(0, form.size() - 1)));
        }
        if (lower(compared) == lower(form)) score = 1;
        // A long spelling allows two slips; a short one, one.
        const std::size_t allowed = form.size() > 5 ? 4 : 2;
        if (score > allowed || score > best) continue;
        if (score < best) near.clear();
        best = score;
        near.push_back(form);
    }
    if (near.empty() || near.size() > 4) return {};
    std::string words;
    for (std::size_t i = 0; i < near.size(); ++i) {
        words += i == 0 ? "" : i + 1 == near.size() ? " or " : ", ";
        const OptionRow* row = find_option(near[i]);
        words += row != nullptr && row->value == OptionValue::low_bit ? row->example
                                                                      : std::string(near[i]);
    }
    return words;
}

}  // namespace pixport
