// The nginx configuration of a catalogue folder.

#include "nginx_conf.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "request_target.h"
#include "update_server.h"

namespace veyra::serve {
namespace {

// A text inside double quotes of nginx's configuration language. nginx has no escape for '$': where a
// directive takes variables, ${veyra_dollar} (a variable holding "$") stands for it; elsewhere a text
// holding one cannot be written, and neither can one holding a control character.
bool Quoted(const std::string& text, bool variables, std::string& out) {
    out = "\"";
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        if (c == '$') {
            if (!variables) return false;
            out += "${veyra_dollar}";
            continue;
        }
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += "\"";
    return true;
}

} // namespace

bool MakeNginxConfig(const NginxOptions& options, const std::string& confDir, std::string& text,
                     std::string& error) {
    char realRoot[PATH_MAX];
    if (!::realpath(options.root.c_str(), realRoot)) {
        error = options.root + " is not a folder";
        return false;
    }
    // The catalogues are the products databases at the top of the folder, with their versions now:
    // publishing a new catalogue writes the configuration again.
    std::vector<std::pair<std::string, unsigned long>> catalogues;
    if (DIR* dir = ::opendir(realRoot)) {
        while (dirent* entry = ::readdir(dir)) {
            unsigned long version = 0;
            if (IsPlainFileName(entry->d_name) &&
                CatalogVersion(std::string(realRoot) + "/" + entry->d_name, version))
                catalogues.emplace_back(entry->d_name, version);
        }
        ::closedir(dir);
    }
    std::sort(catalogues.begin(), catalogues.end());
    std::string publicUrl = options.publicUrl.empty() ? "http://" + options.listen : options.publicUrl;
    while (!publicUrl.empty() && publicUrl.back() == '/')
        publicUrl.pop_back();
    const std::string run = options.runtimeDir.empty() ? confDir + "/nginx-run" : options.runtimeDir;

    std::string unwritable;
    auto Q = [&unwritable](const std::string& text, bool variables = false) {
        std::string out;
        if (!Quoted(text, variables, out) && unwritable.empty()) unwritable = text;
        return out;
    };
    const std::string root = realRoot;
    // A name of a catalogue nginx could not hold as a key is left out: nginx answers 404 for it.
    catalogues.erase(std::remove_if(catalogues.begin(), catalogues.end(),
                                    [](const auto& entry) {
                                        std::string ignored;
                                        return !Quoted(entry.first, false, ignored);
                                    }),
                     catalogues.end());
    std::string shownRoot = root;
    for (char& ch : shownRoot)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';

    std::string c;
    c += "# Made by veyra serve --nginx-conf for " + shownRoot + ".\n";
    c += "# nginx answers the catalogue request itself; write this file again when a catalogue changes.\n";
    if (!options.user.empty()) c += "user " + Q(options.user) + ";\n";
    c += "worker_processes 1;\n";
    c += "pid " + Q(run + "/nginx.pid") + ";\n";
    c += "error_log " + Q(run + "/error.log") + ";\n";
    c += "events { worker_connections 256; }\n\n";
    c += "http {\n";
    c += "    access_log " + Q(run + "/access.log") + ";\n";
    // "$" for the texts that hold one: nginx reads a "$" in a text as a variable's start.
    c += "    geo $veyra_dollar { default \"$\"; }\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c += std::string("    ") + temp + "_temp_path " + Q(run + "/" + temp) + ";\n";
    c += "    default_type application/octet-stream;\n";
    c += "    server_tokens off;\n\n";
    c += "    # The current version of each catalogue.\n";
    c += "    map $arg_DBName $veyra_catalogue_version {\n        default \"\";\n";
    for (const auto& [name, version] : catalogues)
        c += "        " + Q(name) + " " + Q(std::to_string(version)) + ";\n";
    c += "    }\n\n";
    c += "    server {\n";
    c += "        listen " + options.listen + ";\n\n";
    c += "        location = /catalog {\n";
    c += "            default_type text/plain;\n";
    // What veyra serve refuses as no request target at all: a broken escape, an encoded control byte,
    // a parameter without a name or given twice (nginx would take its first value).
    c += "            if ($args ~ \"%(?![0-9A-Fa-f]{2})\") { return 400 \"bad request\\n\"; }\n";
    c += "            if ($args ~* \"%(0[0-9a-f]|1[0-9a-f]|7f)\") { return 400 \"bad request\\n\"; }\n";
    c += "            if ($args ~ \"(^|&)=\") { return 400 \"bad request\\n\"; }\n";
    // Names compare ignoring case, as nginx finds $arg_ values.
    c += "            if ($args ~* \"(^|&)([^=&]+)(=[^&]*)?&(.*&)?\\2(=|&|$)\") { return 400 \"bad "
         "request\\n\"; }\n";
    const char kMissing[] =
        "missing parameter: DBName, Language, Platform, Request and Version are required\\n";
    for (const char* param : {"DBName", "Language", "Request", "Version"})
        c += std::string("            if ($arg_") + param + " = \"\") { return 400 \"" + kMissing + "\"; }\n";
    // An empty Platform is the control's answer for a system it has no name for: only a missing one is
    // refused.
    c += std::string("            if ($args !~ \"(^|&)Platform=\") { return 400 \"") + kMissing + "\"; }\n";
    c += "            if ($arg_Request != \"ProductsDB\") { return 400 \"unknown request\\n\"; }\n";
    c += "            if ($arg_Version !~ \"^[0-9]{1,10}$\") { return 400 \"Version must be an unsigned "
         "decimal "
         "number\\n\"; }\n";
    c += "            if ($veyra_catalogue_version = \"\") { return 404 \"no such catalogue\\n\"; }\n";
    c += "            set $veyra_status 0;\n";
    c += "            if ($arg_Version = $veyra_catalogue_version) { set $veyra_status 1006; }\n";
    // The address inside the answer's text, quoted as the text is (it takes variables).
    const std::string quotedUrl = Q(publicUrl, true);
    const std::string url = quotedUrl.substr(1, quotedUrl.size() - 2);
    c += "            return 200 \"Status=$veyra_status\\nProductsDB=" + url +
         "/files/$arg_DBName\\nUpdatesDB=" + url + "/files\\n\";\n";
    c += "        }\n\n";
    c += "        location /files/ {\n";
    c += "            disable_symlinks on;\n";
    c += "            location ~ \"/\\.\" { return 404; }\n";
    c += "            location ~ \"/$\" { return 404; }\n";
    if (root.find('$') == std::string::npos) {
        c += "            alias " + Q(root + "/") + ";\n";
    } else {
        // An alias with a variable is the whole path: the rest of the address comes as a capture.
        const std::string alias = Q(root + "/", true);
        c += "            location ~ \"^/files/(.+)$\" { alias " + alias.substr(0, alias.size() - 1) +
             "$1\"; }\n";
    }
    c += "        }\n\n";
    c += "        location / { return 404; }\n";
    c += "    }\n";
    c += "}\n";
    if (!unwritable.empty()) {
        error = "nginx's configuration cannot name " + unwritable +
                " (a control character, or a \"$\" where nginx takes no variables)";
        return false;
    }
    text = c;
    return true;
}

bool WriteNginxConfig(const NginxOptions& options, const std::string& path, std::string& error) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    char realDir[PATH_MAX];
    if (!::realpath(dir.c_str(), realDir)) {
        error = dir + " is not a folder";
        return false;
    }
    std::string text;
    if (!MakeNginxConfig(options, realDir, text, error)) return false;
    const std::string run =
        options.runtimeDir.empty() ? std::string(realDir) + "/nginx-run" : options.runtimeDir;
    ::mkdir(run.c_str(), 0755);
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "w");
    bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = file && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0 && ok;
    if (file) std::fclose(file);
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace veyra::serve
