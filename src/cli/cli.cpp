/*
 * Parses the leading options, picks what to run and builds the help and version text. Run is the
 * entry: it parses first, then settles a usage error, help, version, a named command, the built-in
 * help command and the default action, in that order. It writes text only after describe has let
 * the callback fill in the fields, because HelpText and VersionLine read them as they stand. An
 * empty error means success.
 */
#include "cli/cli.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace cli {
namespace {

constexpr std::string_view kHelpCommandUsage = "Shows a list of commands or help for one command";

// The built-in help command, shown first among the commands.
const Command& helpCommand() {
  // Static, as HelpText stores its address. It has no action because Run sends it to
  // runHelpCommand.
  static const Command c{"help", {"h"}, std::string(kHelpCommandUsage), "", nullptr};
  return c;
}

struct parsed {
  bool help = false;
  bool version = false;
  std::vector<std::string> rest;
  base::Error err;
};

// Accepts the boolean words a flag value may take.
bool parseBool(std::string_view s, bool& out) {
  static constexpr std::string_view yes[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view no[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (auto y : yes)
    if (s == y) return out = true, true;
  // Returns true here as well: the result says whether the word was known, and out carries its
  // value. An unknown word leaves out untouched.
  for (auto n : no)
    if (s == n) return out = false, true;
  return false;
}

// Reads the global options from the front of args (after argument 0).
parsed parseOptions(const App& a, const std::vector<std::string>& args) {
  parsed p;
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;  // "", "-" and words end the options
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(s).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      p.err = base::NewError("bad flag syntax: " + s);
      return p;
    }
    std::string_view value;
    bool hasValue = false;
    // Splits at the first '=': --help=false gives help and false. A value is never taken from the
    // next argument, so in --help false the second word stays in rest.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    bool* target = nullptr;
    if (!a.HideHelp && (name == "help" || name == "h")) target = &p.help;
    if (!a.HideVersion && (name == "version" || name == "v")) target = &p.version;
    // A hidden option has no target either, so it is reported as not defined.
    if (target == nullptr) {
      p.err = base::NewError("flag provided but not defined: -" + std::string(name));
      return p;
    }
    // A bare option switches on; when one is repeated, the last one counts.
    bool on = true;
    if (hasValue && !parseBool(value, on)) {
      p.err = base::NewError("invalid boolean value \"" + std::string(value) + "\" for -" + std::string(name) +
                                  ": parse error");
      return p;
    }
    *target = on;
  }
  // i starts at 1, so with empty args the bound keeps the iterator from passing the end.
  p.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return p;
}

std::string joinNames(const Command& c) {
  std::string out = c.Name;
  for (const auto& a : c.Aliases) out += ", " + a;
  return out;
}

void appendPadded(std::string& out, const std::string& left, std::size_t width, const std::string& right) {
  out += left;
  if (!right.empty()) {
    // width must be at least left's length, or the unsigned subtraction wraps. With width 10,
    // "help, h" is followed by 3 + 2 = 5 spaces.
    out.append(width - left.size() + 2, ' ');
    out += right;
  }
  out += '\n';
}

}  // namespace

bool Command::HasName(const std::string& s) const {
  return s == Name || std::find(Aliases.begin(), Aliases.end(), s) != Aliases.end();
}

void App::write(const std::string& text) const {
  if (Writer) (void)Writer->Write(text);  // the frame's output is best effort, as a terminal's is
}

std::string App::VersionLine() const { return Name + " version " + Version + "\n"; }

std::string App::HelpText() const {
  std::string out = "NAME:\n   " + Name;
  if (!Usage.empty()) out += " - " + Usage;
  out += "\n\nUSAGE:\n   " + (HelpName.empty() ? Name : HelpName) + " [global options] command [command options] [arguments...]\n";
  if (!Version.empty() && !HideVersion) out += "\nVERSION:\n   " + Version + "\n";

  // Commands without a category first, then one block per category in order
  // of first appearance.
  std::vector<const Command*> all;
  if (!HideHelpCommand) all.push_back(&helpCommand());
  for (const auto& c : Commands) all.push_back(&c);
  if (!all.empty()) {
    std::size_t width = 0;
    // Taken over all commands, so it is wide enough for each row in both passes below.
    for (const Command* c : all) width = std::max(width, joinNames(*c).size());
    out += "\nCOMMANDS:\n";
    for (const Command* c : all)
      if (c->Category.empty()) appendPadded(out.append("   "), joinNames(*c), width, c->Usage);
    std::vector<std::string> categories;
    for (const Command* c : all)
      if (!c->Category.empty() && std::find(categories.begin(), categories.end(), c->Category) == categories.end())
        categories.push_back(c->Category);
    for (const auto& cat : categories) {
      out += "\n   " + cat + ":\n";
      for (const Command* c : all)
        if (c->Category == cat) appendPadded(out.append("     "), joinNames(*c), width, c->Usage);
    }
  }

  std::vector<std::pair<std::string, std::string>> opts;
  if (!HideHelp) opts.emplace_back("--help, -h", "show help");
  if (!HideVersion) opts.emplace_back("--version, -v", "print the version");
  if (!opts.empty()) {
    std::size_t width = 0;
    for (const auto& o : opts) width = std::max(width, o.first.size());
    out += "\nGLOBAL OPTIONS:\n";
    for (const auto& o : opts) appendPadded(out.append("   "), o.first, width, o.second);
  }
  if (!Copyright.empty()) out += "\nCOPYRIGHT:\n   " + Copyright + "\n";
  return out;
}

std::string App::CommandHelpText(const Command& c) const {
  const std::string& prog = HelpName.empty() ? Name : HelpName;
  std::string out = "NAME:\n   " + prog + " " + c.Name;
  if (!c.Usage.empty()) out += " - " + c.Usage;
  out += "\n\nUSAGE:\n   " + prog + " " + c.Name + " [arguments...]\n";
  if (!c.Category.empty()) out += "\nCATEGORY:\n   " + c.Category + "\n";
  return out;
}

base::Error App::runHelpCommand(const Context& ctx) const {
  if (ctx.args.empty()) {
    write(HelpText());
    return nullptr;
  }
  const std::string& topic = ctx.args.front();
  if (!HideHelpCommand && helpCommand().HasName(topic)) {
    write(CommandHelpText(helpCommand()));
    return nullptr;
  }
  for (const auto& c : Commands) {
    if (c.HasName(topic)) {
      write(CommandHelpText(c));
      return nullptr;
    }
  }
  return base::NewError("No help topic for '" + topic + "'");
}

void App::describe() {
  if (!Describe) return;
  // Describe is emptied before the call, so a nested call finds nothing to run, and the callback
  // runs from d, which stays alive even if the callback assigns Describe.
  auto d = std::move(Describe);
  Describe = nullptr;
  d(*this);
}

base::Error App::Run(const std::vector<std::string>& args) {
  // Options and command names are fixed, so the arguments can be sorted out
  // before the descriptive texts exist.
  parsed p = parseOptions(*this, args);
  // An error comes before help: --help --bad is a usage error, though p.help is already set.
  if (p.err) {
    describe();
    write("Incorrect Usage. " + p.err->Error() + "\n\n" + HelpText());
    return p.err;
  }
  if (p.help) {
    describe();
    write(HelpText());
    return nullptr;
  }
  if (p.version) {
    describe();
    write(VersionLine());
    return nullptr;
  }
  if (!p.rest.empty()) {
    const std::string& first = p.rest.front();
    // Searched before the built-in command, so an application command named help or h wins.
    for (const auto& c : Commands) {
      if (c.HasName(first)) {
        // c refers into Commands, so the callback must leave that vector alone.
        describe();
        Context ctx{*this, std::vector<std::string>(p.rest.begin() + 1, p.rest.end())};
        // A command without an action counts as success.
        return c.Action ? c.Action(ctx) : nullptr;
      }
    }
    if (!HideHelpCommand && helpCommand().HasName(first)) {
      describe();
      return runHelpCommand(Context{*this, std::vector<std::string>(p.rest.begin() + 1, p.rest.end())});
    }
  }
  // Reached with no words left or with a first word that names no command; without a default
  // action such a word gives help and success, not an error.
  if (!Action) {
    describe();
    write(HelpText());
    return nullptr;
  }
  // rest goes over whole, including a first word that matched no command.
  return Action(Context{*this, std::move(p.rest)});
}

}  // namespace cli
