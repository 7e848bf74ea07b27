// Rules that give imported entries their categories, one per line:
//     GROCER -> Food:Groceries
//     /^(shell|esso)\b/ -> Auto:Fuel
// Expressions are matched by RE2, in time linear in the text and without
// recursion, so no rule can hang or crash an import.
#include <algorithm>
#include <cctype>
#include <string_view>

#include <re2/re2.h>

#include "import_store.h"

namespace tulvacli {
namespace {

// Groups nested deeper than this are refused: no rule needs them, and the
// bound holds whatever the matcher's own limits are.
constexpr std::size_t kMaxGroupDepth = 1000;

// The memory each expression may take for its compiled form and its match
// cache, so that a rules file cannot make an import hold much.
constexpr int64_t kMaxExpressionMemory = 1 << 20;

// How deep the groups of an expression nest: a scan that passes over
// escapes, \Q...\E and character classes, where parentheses are literal.
std::size_t groupDepth(std::string_view p) {
    std::size_t depth = 0, deepest = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\') {
            if (i + 1 < p.size() && p[i + 1] == 'Q') {
                std::size_t end = p.find("\\E", i + 2);
                if (end == std::string_view::npos) break;
                i = end + 1;
            } else {
                ++i;
            }
        } else if (c == '[') {
            std::size_t j = i + 1;
            if (j < p.size() && p[j] == '^') ++j;
            if (j < p.size() && p[j] == ']') ++j;  // a ] first is a member
            for (; j < p.size() && p[j] != ']'; ++j) {
                if (p[j] == '\\') {
                    ++j;
                } else if (p[j] == '[' && j + 1 < p.size() && p[j + 1] == ':') {
                    std::size_t end = p.find(":]", j + 2);
                    if (end != std::string_view::npos) j = end + 1;
                }
            }
            i = j;
        } else if (c == '(') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// A pattern as a message quotes it: a long one cut short, at a character's
// start.
std::string quotedPattern(const std::string &pattern) {
    constexpr std::size_t kShown = 60;
    if (pattern.size() <= kShown) return "'" + pattern + "'";
    std::size_t cut = kShown - 3;
    while (cut > 0 && (static_cast<unsigned char>(pattern[cut]) & 0xC0) == 0x80) --cut;
    return "'" + pattern.substr(0, cut) + "...'";
}

std::shared_ptr<const RE2> compileExpression(const std::string &name, int number, const std::string &pattern) {
    auto fail = [&](const std::string &why) {
        throw ParseError(name, number, quotedPattern(pattern) + " is no regular expression: " + why);
    };
    std::string_view body(pattern);
    body = body.substr(1, body.size() - 2);
    if (groupDepth(body) > kMaxGroupDepth)
        fail("its groups nest deeper than " + std::to_string(kMaxGroupDepth) + " levels");
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_log_errors(false);
    options.set_max_mem(kMaxExpressionMemory);
    auto expression = std::make_shared<const RE2>(re2::StringPiece(body.data(), body.size()), options);
    if (!expression->ok()) {
        if (expression->error_code() == RE2::ErrorPatternTooLarge)
            fail("it is too large (at most " + std::to_string(kMaxExpressionMemory >> 20) + " MiB compiled)");
        fail(expression->error());
    }
    return expression;
}

}  // namespace

bool CategoryRule::matches(const std::string &text) const {
    if (text.empty()) return false;
    if (expression) return RE2::PartialMatch(text, *expression);
    return lowered(text).find(needle) != std::string::npos;
}

ImportRules readRules(const std::string &openPath, const std::string &name) {
    ImportRules out;
    out.path = name;
    ImportLines in(openPath, name, TextEncoding::Utf8);
    std::string line;
    while (in.next(line)) {
        int number = in.number();
        std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        std::size_t arrow = text.rfind("->");
        if (arrow == std::string::npos)
            throw ParseError(name, number, "a rule is PATTERN -> Category; this line has no '->'");
        CategoryRule rule;
        rule.line = number;
        rule.pattern = trimmed(text.substr(0, arrow));
        rule.category = trimmed(text.substr(arrow + 2));
        if (rule.pattern.empty()) throw ParseError(name, number, "the rule has no pattern before '->'");
        // A transfer names its account in brackets, as a file's [Account] does.
        const std::string &target = rule.category;
        if (target.starts_with("[") || target.ends_with("]")) {
            if (target.size() < 2 || !target.starts_with("[") || !target.ends_with("]"))
                throw ParseError(name, number, "a transfer names its account in brackets: -> [Holder:Name]");
            rule.transferTo = trimmed(target.substr(1, target.size() - 2));
        } else if (lowered(target).starts_with("transfer ")) {
            rule.transferTo = trimmed(target.substr(9));
        }
        if (!rule.transferTo.empty() || target.starts_with("[")) {
            if (rule.transferTo.empty()) throw ParseError(name, number, "the transfer names no account");
            rule.category.clear();
        } else {
            try {
                splitCategoryName(rule.category);
            } catch (const Failure &f) {
                throw ParseError(name, number, f.what());
            }
        }
        if (rule.pattern.size() >= 2 && rule.pattern.front() == '/' && rule.pattern.back() == '/')
            rule.expression = compileExpression(name, number, rule.pattern);
        else
            rule.needle = lowered(rule.pattern);
        out.rules.push_back(std::move(rule));
    }
    return out;
}

}  // namespace tulvacli
