#include "cli/CommandLine.h"

#include <algorithm>
#include <cstdio>

#include <CLI/CLI.hpp>

#include "cli/Output.h"

namespace cli {
namespace {

constexpr std::size_t kColumns = 80;
// Where the help of an option starts, beside or below the option.
constexpr std::size_t kHelpColumn = 15;

// `words` joined by blanks after `first`, in lines of at most kColumns;
// a line that would pass it goes on under `indent` blanks.
std::string Wrap(const std::string& first, const std::vector<std::string>& words, std::size_t indent)
{
    std::string text = first;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0 && text.size() - lineStart + 1 + words[i].size() > kColumns) {
            text += '\n';
            lineStart = text.size();
            text.append(indent, ' ');
        } else if (i > 0) {
            text += ' ';
        }
        text += words[i];
    }
    return text + '\n';
}

// "  LABEL        help", the help's own lines under its first.
std::string Entry(const std::string& label, const std::string& help)
{
    std::string text = "  " + label;
    if (text.size() < kHelpColumn)
        text.append(kHelpColumn - text.size(), ' ');
    else
        text += '\n' + std::string(kHelpColumn, ' ');
    for (const char c : help) {
        text += c;
        if (c == '\n')
            text.append(kHelpColumn, ' ');
    }
    return text + '\n';
}

// "--fade-in SECONDS", or "--verify" for a flag.
std::string Synopsis(const CLI::Option& option)
{
    const std::string name = option.get_name();
    return option.get_items_expected_max() == 0 ? name : name + " " + option.get_type_name();
}

bool Takes(const Mode& mode, const OptionSet* set)
{
    return std::find(mode.sets.begin(), mode.sets.end(), set) != mode.sets.end();
}

// A mode as a message names it: its option, or its values.
std::string NameOf(const Mode& mode)
{
    if (!mode.option.empty())
        return mode.option;
    std::string name;
    for (const Value& value : mode.values)
        name += (name.empty() ? "" : " ") + std::string(value.name);
    return name;
}

// The program's modes declared to CLI11, and what a call sets in them.
class Parser {
public:
    explicit Parser(const Program& program);
    int Run(std::vector<std::string> args);

private:
    struct DeclaredSet {
        const OptionSet* set;
        CLI::App* group;
    };

    void MarkValues(std::vector<std::string>& args) const;
    std::vector<const CLI::Option*> Given() const;
    const Mode* Chosen(const std::vector<const CLI::Option*>& given) const;
    const Mode* Joined(const Mode& chosen, const std::vector<const CLI::Option*>& given) const;
    int CheckSets(const Mode& mode) const;
    const CLI::Option* OptionOfOtherSet(const Mode& mode, const OptionSet** set = nullptr) const;
    bool ValuesFit(const Mode& mode) const;
    std::string Usage() const;
    std::string Help() const;
    int WrongCall() const;

    const Program& m_program;
    CLI::App m_app;
    Options m_options;
    std::vector<CLI::Option*> m_modeOptions;   // one per mode; nullptr for the mode without one
    std::vector<std::string> m_optionValues;   // one per mode
    std::vector<DeclaredSet> m_sets;           // in the order modes first take them
    CLI::Option* m_help = nullptr;
    CLI::Option* m_version = nullptr;
    std::vector<std::string> m_values;
};

Parser::Parser(const Program& program)
    : m_program(program), m_modeOptions(program.modes.size()), m_optionValues(program.modes.size())
{
    // --help prints this program's own text; the words after the first
    // value are all values, so that a name or a time is never taken for an
    // option.
    m_app.set_help_flag();
    m_app.positionals_at_end();
    for (std::size_t i = 0; i < program.modes.size(); ++i) {
        const Mode& mode = program.modes[i];
        if (!mode.option.empty()) {
            m_modeOptions[i] = mode.optionValue.empty() ? m_app.add_flag(mode.option)
                                                        : m_app.add_option(mode.option, m_optionValues[i]);
        }
        for (const OptionSet* set : mode.sets) {
            if (std::none_of(m_sets.begin(), m_sets.end(), [set](const DeclaredSet& d) { return d.set == set; })) {
                CLI::App* group = m_app.add_option_group(set->name);
                set->declare(*group, m_options);
                m_sets.push_back({set, group});
            }
        }
    }
    m_help = m_app.add_flag("--help");
    m_version = m_app.add_flag("--version");
    m_app.add_option("VALUE", m_values)->expected(0, -1);
}

// Where the values start (the first word that is neither an option nor an
// option's value), a word with one leading dash is a value, not an option
// CLI11 does not know: a file named "-live.mp3", or a START of "-3". A
// "--" put before it tells CLI11 so. An unknown word with two dashes there
// stays an option, and is refused.
void Parser::MarkValues(std::vector<std::string>& args) const
{
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& word = args[at];
        if (word == "--")
            return;
        if (word.rfind("--", 0) == 0) {
            const std::size_t equals = word.find('=');
            const CLI::Option* option = m_app.get_option_no_throw(word.substr(0, equals));
            if (!option)
                return;
            if (equals == std::string::npos)
                at += static_cast<std::size_t>(std::max(option->get_items_expected_min(), 0));
            continue;
        }
        if (word.size() > 1 && word[0] == '-')
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), "--");
        return;
    }
}

std::vector<const CLI::Option*> Parser::Given() const
{
    std::vector<const CLI::Option*> given;
    auto collect = [&given](const CLI::App& app) {
        for (const CLI::Option* option : app.get_options()) {
            if (option->nonpositional() && option->count() > 0)
                given.push_back(option);
        }
    };
    collect(m_app);
    for (const DeclaredSet& declared : m_sets)
        collect(*declared.group);
    return given;
}

// The mode whose option was given (a joining mode's only when no other's
// was), else the one without an option; nullptr when two modes are asked for.
// A joining mode's option alone joins the mode without an option instead
// when the call has that mode's shape: its count of values and only options
// it takes (--gain 3 IN 10 20 OUT, a call the joining mode alone refuses).
const Mode* Parser::Chosen(const std::vector<const CLI::Option*>& given) const
{
    const Mode* chosen = nullptr;
    const Mode* joining = nullptr;
    for (std::size_t i = 0; i < m_program.modes.size(); ++i) {
        const CLI::Option* option = m_modeOptions[i];
        if (option && std::find(given.begin(), given.end(), option) != given.end()) {
            const Mode* mode = &m_program.modes[i];
            if (mode->joins && !joining) {
                joining = mode;
                continue;
            }
            if (chosen)
                return nullptr;
            chosen = mode;
        }
    }
    const Mode* plain = nullptr;
    for (const Mode& mode : m_program.modes) {
        if (mode.option.empty())
            plain = &mode;
    }
    if (chosen)
        return chosen;
    if (joining && plain && !joining->sets.empty() && Takes(*plain, joining->sets.front()) &&
        m_values.size() == plain->values.size() && !OptionOfOtherSet(*plain))
        return plain;
    return joining ? joining : plain;
}

// The joining mode given with `chosen`, if any.
const Mode* Parser::Joined(const Mode& chosen, const std::vector<const CLI::Option*>& given) const
{
    for (std::size_t i = 0; i < m_program.modes.size(); ++i) {
        const Mode* mode = &m_program.modes[i];
        const CLI::Option* option = m_modeOptions[i];
        if (mode != &chosen && mode->joins && option && std::find(given.begin(), given.end(), option) != given.end())
            return mode;
    }
    return nullptr;
}

// An option of a set the mode does not take is named with the modes that
// do: 2, or 0 when there is none. (A mode that a joining mode may join takes
// the sets it needs of that mode in its own row.)
int Parser::CheckSets(const Mode& mode) const
{
    const OptionSet* set = nullptr;
    const CLI::Option* option = OptionOfOtherSet(mode, &set);
    if (!option)
        return 0;
    std::string modes;
    for (const Mode& other : m_program.modes) {
        if (Takes(other, set))
            modes += (modes.empty() ? "" : ", ") + NameOf(other);
    }
    Say(option->get_name() + " works only with " + modes);
    return 2;
}

// The first option given that belongs to a set `mode` does not take (and
// that set), or nullptr.
const CLI::Option* Parser::OptionOfOtherSet(const Mode& mode, const OptionSet** set) const
{
    for (const DeclaredSet& declared : m_sets) {
        if (Takes(mode, declared.set))
            continue;
        for (const CLI::Option* option : declared.group->get_options()) {
            if (option->count() != 0) {
                if (set)
                    *set = declared.set;
                return option;
            }
        }
    }
    return nullptr;
}

// As many values as the mode names, each given where it must be; no
// option's value empty.
bool Parser::ValuesFit(const Mode& mode) const
{
    const bool repeats = !mode.values.empty() && mode.values.back().repeats;
    if (repeats ? m_values.size() < mode.values.size() : m_values.size() != mode.values.size())
        return false;
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        if (m_values[i].empty() && !mode.values[std::min(i, mode.values.size() - 1)].mayBeEmpty)
            return false;
    }
    for (const CLI::Option* option : Given()) {
        const auto& results = option->results();
        if (option->get_items_expected_max() > 0 &&
            std::any_of(results.begin(), results.end(), [](const std::string& r) { return r.empty(); }))
            return false;
    }
    return true;
}

std::string Parser::Usage() const
{
    const std::string lead = "       ";  // as wide as "usage: "
    const std::size_t indent = lead.size() + std::string(kProgramName).size() + 1;
    std::string text;
    for (const Mode& mode : m_program.modes) {
        std::vector<std::string> words{kProgramName};
        if (!mode.option.empty())
            words.push_back(mode.option);
        if (!mode.optionValue.empty())
            words.push_back(mode.optionValue);
        // A mode without an option that takes another's options names that
        // mode once rather than repeating its list.
        const auto twin = std::find_if(m_program.modes.begin(), m_program.modes.end(), [&mode](const Mode& other) {
            return mode.option.empty() && !other.option.empty() && !mode.sets.empty() && other.sets == mode.sets;
        });
        if (twin != m_program.modes.end()) {
            words.push_back("[options of " + twin->option + "]");
            for (const Value& value : mode.values)
                words.push_back(value.name);
            text += Wrap(text.empty() ? "usage: " : lead, words, indent);
            continue;
        }
        for (const Mode& joining : m_program.modes) {
            if (joining.joins && &joining != &mode && !joining.sets.empty() && Takes(mode, joining.sets.front()))
                words.push_back("[" + joining.option + (joining.optionValue.empty() ? "" : " " + joining.optionValue) +
                                "]");
        }
        for (const DeclaredSet& declared : m_sets) {
            if (Takes(mode, declared.set)) {
                for (const CLI::Option* option : declared.group->get_options())
                    words.push_back("[" + Synopsis(*option) + "]");
            }
        }
        for (const Value& value : mode.values)
            words.push_back(std::string(value.name) + (value.repeats ? "..." : ""));
        text += Wrap(text.empty() ? "usage: " : lead, words, indent);
    }
    return text + lead + kProgramName + " --help | --version\n";
}

// The usage, the plain mode's help, then each mode's option followed by the
// options of the sets it is the first to take.
std::string Parser::Help() const
{
    std::string text = Usage();
    std::string entries;
    std::vector<const OptionSet*> shown;
    for (const Mode& mode : m_program.modes) {
        if (mode.option.empty())
            text += std::string(mode.help) + "\n";
        else
            entries += Entry(mode.option, mode.help);
        for (const DeclaredSet& declared : m_sets) {
            if (!Takes(mode, declared.set) || std::count(shown.begin(), shown.end(), declared.set) > 0)
                continue;
            shown.push_back(declared.set);
            for (const CLI::Option* option : declared.group->get_options())
                entries += Entry(Synopsis(*option), option->get_description());
        }
    }
    entries += Entry("--", "ends the options, for an INPUT that starts with a dash");
    return text + "\n" + entries + "\n" + m_program.closing;
}

int Parser::WrongCall() const
{
    std::fputs(Usage().c_str(), stderr);
    return 2;
}

int Parser::Run(std::vector<std::string> args)
{
    MarkValues(args);
    // CLI11 takes the words last first.
    std::reverse(args.begin(), args.end());
    try {
        m_app.parse(args);
    } catch (const WrongValue& wrong) {
        Say(wrong.what());
        return 2;
    } catch (const CLI::ParseError&) {
        return WrongCall();
    }
    const std::vector<const CLI::Option*> given = Given();
    if (m_help->count() > 0 || m_version->count() > 0) {
        if (given.size() != 1 || !m_values.empty())
            return WrongCall();
        if (m_help->count() > 0)
            std::fputs(Help().c_str(), stdout);
        else
            std::printf("%s %s\n", kProgramName, m_program.version);
        return 0;
    }
    const Mode* mode = Chosen(given);
    if (!mode)
        return WrongCall();
    const Mode* joined = Joined(*mode, given);
    // A joining mode joins the modes that take its first set.
    if (joined && (joined->sets.empty() || !Takes(*mode, joined->sets.front()))) {
        std::string modes;
        for (const Mode& other : m_program.modes) {
            if (&other != joined && !joined->sets.empty() && Takes(other, joined->sets.front()))
                modes += (modes.empty() ? "" : ", ") + NameOf(other);
        }
        Say(joined->option + " works alone or with " + modes + ", not with " + NameOf(*mode));
        return 2;
    }
    if (const int wrong = CheckSets(*mode))
        return wrong;
    if (!ValuesFit(*mode))
        return WrongCall();
    const auto index = static_cast<std::size_t>(mode - m_program.modes.data());
    Call call{m_optionValues[index], m_values, m_options, "", ""};
    if (joined) {
        call.joinedOption = joined->option;
        call.joinedValue = m_optionValues[static_cast<std::size_t>(joined - m_program.modes.data())];
    }
    return mode->run(call);
}

}  // namespace

int Run(const Program& program, const std::vector<std::string>& args)
{
    Parser parser(program);
    return parser.Run(args);
}

}  // namespace cli
