#include "program/options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <getopt.h>

#include "program/status.h"

namespace options {

namespace {

// The options every program has, after its own.
constexpr Option HELP{"help", 'h', nullptr, "print this text"};
constexpr Option VERSION{"version", 0, nullptr, "print the version"};

// The program's options and the common ones, in the order the help lists them.
std::vector<Option> alloptions(const Program &p) {
    std::vector<Option> all(p.options.begin(), p.options.end());
    all.push_back(HELP);
    all.push_back(VERSION);
    return all;
}

std::string label(const Option &o) {
    std::string s = "  ";
    if (o.letter != 0)
        s += std::string("-") + o.letter + ", ";
    s += std::string("--") + o.name;
    if (o.value != nullptr)
        s += std::string(" ") + o.value;
    return s;
}

// getopt_long's code for an option: its letter, or a number past every character.
int code(const std::vector<Option> &all, size_t k) {
    return all[k].letter != 0 ? static_cast<unsigned char>(all[k].letter)
                              : 256 + static_cast<int>(k);
}

} // namespace

std::string helptext(const Program &p) {
    std::vector<Option> all = alloptions(p);
    // The help column: two spaces after the longest label, but no further right than column
    // 24; a longer label has its help on the lines below.
    constexpr size_t MAXCOLUMN = 24;
    size_t column = 0;
    for (const Option &o : all)
        column = std::max(column, std::min(label(o).size() + 2, MAXCOLUMN));
    std::string s = p.synopsis;
    for (const Option &o : all) {
        std::string l = label(o);
        s += l;
        const std::string indent(column, ' ');
        if (l.size() + 2 > column)
            s += "\n" + indent;
        else
            s += std::string(column - l.size(), ' ');
        for (const char *h = o.help; *h != '\0'; h++) {
            s += *h;
            if (*h == '\n' && h[1] != '\0')
                s += indent;
        }
        s += "\n";
    }
    s += p.epilogue;
    s += "Exit status: 0 done, 1 failed, 2 refused input or usage, 3 write error, 130 "
         "interrupted\n(man ";
    s += p.name;
    s += " says more).\n";
    return s;
}

int refuse(const Program &p, const std::string &message) {
    std::fprintf(stderr, "%s: %s; see %s --help\n", p.name, message.c_str(), p.name);
    return status::REFUSED;
}

std::optional<int> parse(const Program &p, int argc, char **argv, const Handler &take,
                         std::vector<std::string> &operands) {
    std::vector<Option> all = alloptions(p);
    std::vector<option> longs;
    // "-": every other argument comes back in its place as code 1; ":": a missing value is
    // told apart from an unknown option.
    std::string shorts = "-:";
    for (size_t k = 0; k < all.size(); k++) {
        longs.push_back(
            {all[k].name, all[k].value ? required_argument : no_argument, nullptr, code(all, k)});
        if (all[k].letter != 0)
            shorts += std::string(1, all[k].letter) + (all[k].value ? ":" : "");
    }
    longs.push_back({nullptr, 0, nullptr, 0});
    auto find = [&](int c) -> const Option * {
        for (size_t k = 0; k < all.size(); k++)
            if (code(all, k) == c)
                return &all[k];
        return nullptr;
    };
    // The option as it was given: the argument before its value when that came separately.
    auto given = [&](const Option &o) {
        bool separate = o.value != nullptr && optind >= 2 && optarg == argv[optind - 1];
        std::string text = argv[optind - (separate ? 2 : 1)];
        return text.substr(0, text.find('='));
    };
    auto spelled = [](const Option &o, const std::string &text) {
        return text.rfind("--", 0) == 0 ? std::string("--") + o.name : std::string("-") + o.letter;
    };

    opterr = 0;
    optind = 0; // a full restart, should the program read a command line twice
    for (;;) {
        int longindex = -1;
        int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), &longindex);
        if (c == -1)
            break;
        if (c == 1) {
            operands.emplace_back(optarg);
            continue;
        }
        const std::string arg = argv[optind - 1];
        if (c == '?' || c == ':') {
            const Option *o = find(optopt);
            if (o == nullptr)
                return refuse(p, "unknown option " + (optopt != 0 && arg.rfind("--", 0) != 0
                                                          ? std::string("-") + char(optopt)
                                                          : arg.substr(0, arg.find('='))));
            std::string name = spelled(*o, arg);
            if (c == ':')
                return refuse(p, "option " + name + " needs a value");
            return refuse(p, "option " + name + " takes no value");
        }
        const Option *o = find(c);
        if (o == nullptr)
            return refuse(p, "unknown option " + arg);
        // getopt_long takes any unambiguous abbreviation; only the whole name is taken here,
        // so that a new option never changes what an old command line means.
        if (longindex >= 0 && given(*o) != std::string("--") + o->name)
            return refuse(p, "unknown option " + given(*o));
        if (o->value != nullptr && optarg[0] == '\0')
            return refuse(p, "option " + spelled(*o, given(*o)) + " needs a value");
        if (std::strcmp(o->name, HELP.name) == 0) {
            std::fputs(helptext(p).c_str(), stdout);
            return status::DONE;
        }
        if (std::strcmp(o->name, VERSION.name) == 0) {
            std::printf("%s %s\n", p.name, FLUIDLINE_VERSION);
            return status::DONE;
        }
        std::string problem = take(*o, o->value ? optarg : nullptr);
        if (!problem.empty())
            return refuse(p, problem);
    }
    for (int a = optind; a < argc; a++)
        operands.emplace_back(argv[a]);
    return std::nullopt;
}

} // namespace options
