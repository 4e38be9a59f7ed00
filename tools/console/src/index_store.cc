// Which store a --db setting names, and where its files go.
#include "index_store.h"

#include <filesystem>
#include <regex>

#include "archive_index.h"
#include "options.h"
#include "pg_index.h"

namespace yrconsole {

std::unique_ptr<IndexStore> OpenIndexStore(const std::string &db, const std::string &data_dir,
                                           const std::string &node, std::string *error) {
    if (IsPostgres(db)) {
        // The node's name becomes a folder: only a plain name is taken.
        static const std::regex kName("[A-Za-z0-9._-]{1,64}");
        std::string name = node.empty() ? "default" : node;
        // The pattern admits no slash, so the name stays one path component. "." and ".." do match
        // it, but would lead to the nodes folder itself or to data_dir, hence the extra tests.
        if (!std::regex_match(name, kName) || name == "." || name == "..") {
            if (error) *error = "node name \"" + name + "\" is not a plain name";
            return nullptr;
        }
        namespace fs = std::filesystem;
        fs::path dir = fs::path(data_dir) / "nodes" / name;
        std::error_code ec;
        fs::create_directories(dir, ec);
        // Set explicitly, so neither the umask nor an already existing folder decides who can read
        // the outbox.
        if (!ec) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) {
            if (error) *error = "cannot make " + dir.string() + ": " + ec.message();
            return nullptr;
        }
        return PgIndex::Open(db, (dir / "outbox.sqlite").string(), error);
    }
    // The message names the accepted forms without quoting db, since a mistyped URI may carry a
    // password.
    if (!db.empty() && db.rfind("sqlite:", 0) != 0) {
        if (error) *error = "--db takes sqlite:PATH or a postgresql:// URI";
        return nullptr;
    }
    // The prefix "sqlite:" is 7 characters long, so both "" and a bare "sqlite:" take the default
    // file, while "sqlite:a.db" gives "a.db".
    std::string path = db.size() > 7 ? db.substr(7) : data_dir + "/index.sqlite";
    return SqliteIndex::Open(path, error);
}

std::unique_ptr<IndexStore> OpenIndexStore(const std::string &db, const std::string &data_dir,
                                           std::string *error) {
    return OpenIndexStore(db, data_dir, "", error);
}

}  // namespace yrconsole
