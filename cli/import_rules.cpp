// Rules that give imported entries their categories, one per line:
//     GROCER -> Food:Groceries
//     /^(shell|esso)\b/ -> Auto:Fuel
#include <algorithm>
#include <cctype>

#include "import_store.h"

namespace tulvacli {

bool CategoryRule::matches(const std::string &text) const {
    if (text.empty()) return false;
    if (regex) return std::regex_search(text, expression);
    return lowered(text).find(needle) != std::string::npos;
}

// Reads from openPath but reports errors under name. Rules keep their file order, which matters
// because applyRules takes the first that matches.
ImportRules readRules(const std::string &openPath, const std::string &name) {
    ImportRules out;
    out.path = name;
    ImportLines in(openPath, name, TextEncoding::Utf8);
    std::string line;
    while (in.next(line)) {
        int number = in.number();
        std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        // The last arrow divides the line, so a pattern may hold one itself: "a->b -> Food" gives
        // pattern "a->b" and category "Food".
        std::size_t arrow = text.rfind("->");
        if (arrow == std::string::npos)
            throw ParseError(name, number, "a rule is PATTERN -> Category; this line has no '->'");
        CategoryRule rule;
        rule.line = number;
        rule.pattern = trimmed(text.substr(0, arrow));
        rule.category = trimmed(text.substr(arrow + 2));
        if (rule.pattern.empty()) throw ParseError(name, number, "the rule has no pattern before '->'");
        try {
            // Called only for its exception, which is rethrown with the line number.
            splitCategoryName(rule.category);
        } catch (const Failure &f) {
            throw ParseError(name, number, f.what());
        }
        // The length test keeps a lone "/" from serving as both delimiters; it becomes plain text
        // to find.
        if (rule.pattern.size() >= 2 && rule.pattern.front() == '/' && rule.pattern.back() == '/') {
            rule.regex = true;
            try {
                rule.expression = std::regex(rule.pattern.substr(1, rule.pattern.size() - 2),
                                             std::regex::ECMAScript | std::regex::icase);
            } catch (const std::regex_error &e) {
                throw ParseError(name, number, "'" + rule.pattern + "' is no regular expression: " + e.what());
            }
        } else {
            // Lowered once here, since matches() lowers only the text it searches.
            rule.needle = lowered(rule.pattern);
        }
        out.rules.push_back(std::move(rule));
    }
    return out;
}

}  // namespace tulvacli
