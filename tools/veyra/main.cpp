// veyra: the command-line host of the content library.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "catalog_command.h"
#include "exit_codes.h"
#include "global_options.h"
#include "host_machine.h"
#include "install_command.h"
#include "interrupt.h"
#include "products_command.h"
#include "register_command.h"
#include "scan_command.h"
#include "serve_command.h"
#include "updates_command.h"

namespace veyra::tools {

int Report(int code, const std::string& what, const std::string& why, const std::string& todo) {
    std::fprintf(stderr, "veyra: %s: %s; %s\n", what.c_str(), why.c_str(), todo.c_str());
    return code;
}

} // namespace veyra::tools

namespace {

// Letters to change, add or drop to make one word the other.
size_t Distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The first word of the command line where a command belongs, when it names none: the global options
// and their values come before it.
std::string UnknownCommand(CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return {};
        if (word.size() > 1 && word[0] == '-') {
            const CLI::Option* option = app.get_option_no_throw(word.substr(0, word.find('=')));
            if (option && option->get_type_size() != 0 && word.find('=') == std::string::npos) ++i;
            continue;
        }
        for (const CLI::App* command : app.get_subcommands({}))
            if (command->check_name(word)) return {};
        return word;
    }
    return {};
}

std::string Nearest(CLI::App& app, const std::string& word) {
    std::string best;
    size_t bestDistance = 3; // further than two letters off is no suggestion
    for (const CLI::App* command : app.get_subcommands({})) {
        const size_t d = Distance(word, command->get_name());
        if (d < bestDistance) best = command->get_name(), bestDistance = d;
    }
    return best;
}

// A command's help, and the options every command takes, which belong to the tool rather than to it.
std::string HelpOf(CLI::App& app, CLI::AppFormatMode mode) {
    std::string text = app.help("", mode);
    if (app.get_subcommands().empty()) return text;
    std::vector<const CLI::Option*> global;
    for (const CLI::Option* option : app.get_options())
        if (option != app.get_help_ptr() && option != app.get_version_ptr()) global.push_back(option);
    return text + CLI::Formatter().make_group("Global options (before or after the command)", false, global);
}

} // namespace

int main(int argc, char** argv) {
    using namespace veyra::tools;
    CLI::App app{"veyra: the catalogue and the updates of a PC, from the command line", "veyra"};
    app.require_subcommand(1);
    // Global options are taken after a command's name too.
    app.fallthrough();
    GlobalOptions global;
    auto* machine =
        app.add_option("--machine", global.machine, "A machine profile to work on (VEYRA_MACHINE)");
    app.add_option("--wine-prefix", global.winePrefix,
                   "A Wine prefix to work on (default: $WINEPREFIX, then ~/.wine when it exists)")
        ->excludes(machine);
    app.add_option("--drive", global.drives, "A drive's type over the machine's, such as --drive=Z:fixed");
    app.add_option("--data", global.data, "veyra's data folder (default: $XDG_DATA_HOME/veyra)");
    app.add_flag("--json", global.json, "One JSON document on standard output");
    app.add_flag("--no-progress", global.noProgress, "No progress line on standard error");
    app.add_flag("--quiet", global.quiet, "Nothing on standard error but errors");
    app.set_version_flag("--version", "veyra " VEYRA_VERSION);
    CatalogCommand catalog(app);
    ServeCommand serve(app, global);
    ScanCommand scan(app, global);
    ProductsCommand products(app, global);
    RegisterCommand registration(app, global);
    UpdatesCommand updates(app, global);
    InstallCommand install(app, global);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::printf("%s", HelpOf(app, CLI::AppFormatMode::Normal).c_str());
        return kExitDone;
    } catch (const CLI::CallForAllHelp&) {
        std::printf("%s", HelpOf(app, CLI::AppFormatMode::All).c_str());
        return kExitDone;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return kExitDone;
    } catch (const CLI::ParseError& e) {
        if (const std::string word = UnknownCommand(app, argc, argv); !word.empty()) {
            const std::string nearest = Nearest(app, word);
            return Report(kExitUsage, "wrong command line", "there is no command \"" + word + "\"",
                          nearest.empty() ? "run veyra --help for the commands"
                                          : "did you mean veyra " + nearest + "?");
        }
        std::string why = e.what();
        if (why.empty()) why = "the command line is incomplete";
        std::string command = "veyra";
        for (const CLI::App* at = &app; !at->get_subcommands().empty();) {
            at = at->get_subcommands().front();
            command += " " + at->get_name();
        }
        return Report(kExitUsage, "wrong command line", why,
                      "run " + command + " --help for " +
                          (command == "veyra" ? "the commands and their options" : "its options"));
    }
    // Each command but these starts a watch of its own once it has chosen its machine.
    if (!catalog.Parsed() && !registration.Parsed()) HoldInterrupts();
    if (serve.Parsed()) return serve.Run();
    if (scan.Parsed()) return scan.Run();
    if (products.Parsed()) return products.Run();
    if (registration.Parsed()) return registration.Run();
    if (updates.Parsed()) return updates.Run();
    if (install.Parsed()) return install.Run();
    // The catalogue commands work on host files alone: the host's root is drive C:.
    InstallHostMachine();
    return catalog.Run();
}
