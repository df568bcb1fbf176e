/*
 * Loads a node's cluster credentials from a key = value file into a local FabricCredentials. It
 * copies them out only when every line has a known key and tls-cert and tls-key come together.
 * SplitUrls wraps CheckFabricUrls for callers that need no message.
 */
#include "fabric/FabricSettings.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>

#include "TextTrim.h"
#include "fabric/FabricOptions.h"

namespace zq::fabric {
using proxy::Trim;

bool LoadFabricCredentials(const std::string& path, FabricCredentials& credentials, std::string& error,
                           std::string& warning) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the fabric configuration " + path;
        return false;
    }
    struct stat st {};
    // Any group or other permission bit gives a warning only. If stat fails, no warning is given.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 0077) != 0)
        warning = "the fabric configuration " + path + " may hold secrets but others may read it (chmod 600)";
    const struct {
        const char* key;
        std::string FabricCredentials::*field;
    } keys[] = {{"user", &FabricCredentials::user},       {"password", &FabricCredentials::password},
                {"token", &FabricCredentials::token},     {"credentials", &FabricCredentials::credentialsFile},
                {"tls-ca", &FabricCredentials::tlsCa},    {"tls-cert", &FabricCredentials::tlsCert},
                {"tls-key", &FabricCredentials::tlsKey},  {"tls-hostname", &FabricCredentials::tlsHostname}};
    FabricCredentials read;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Comments take whole lines: a password may hold any character.
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        // With no '=', the key is the whole line, and the match below skips it, so a bare "user"
        // is reported as unknown.
        const size_t eq = line.find('=');
        const std::string key = Trim(line.substr(0, eq));
        bool known = false;
        for (const auto& k : keys) {
            if (key != k.key || eq == std::string::npos) continue;
            std::string value = Trim(line.substr(eq + 1));
            // One pair of quotes is stripped only when both ends are quoted; inner quotes stay. A
            // repeated key keeps its last value.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            read.*k.field = value;
            known = true;
        }
        if (!known) {
            error = path + " line " + std::to_string(number) + ": \"" + key +
                    "\" is not one of user, password, token, credentials, tls-ca, tls-cert, tls-key, tls-hostname";
            return false;
        }
    }
    // A certificate without its key, or a key alone, is refused.
    if ((read.tlsCert.empty()) != (read.tlsKey.empty())) {
        error = path + ": tls-cert and tls-key go together";
        return false;
    }
    // Copied only on success, so a refused file leaves the caller's credentials unchanged.
    credentials = read;
    return true;
}

bool SplitUrls(const std::string& text, std::vector<std::string>& urls) {
    return CheckFabricUrls(text, urls).empty();
}

}  // namespace zq::fabric
