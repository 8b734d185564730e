// The Debian package, made with cpack into a scratch folder and never installed: its dependencies and files,
// the extracted program answering --version, its desktop entry, and the "ovmtg5" link handler as xdg-mime
// sees it (the package's entry, then the per-user one of --register-link-handler).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Result of one shell run: status stays -1 when popen fails or the command ends by a signal, so
// any check for 0 fails in those cases.
struct Shell {
    int status = -1;
    std::string out;
};

// Runs a shell command (its arguments quoted by the caller), standard error with standard output.
Shell sh(const std::string& command) {
    Shell r;
    // Standard error is appended to standard output so every assertion message shows the tool's
    // complaints along with its output.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    // Only a normal exit gives a real code; a kill by a signal is reported as -1, the same as a
    // failed popen.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

bool have(const char* tool) {
    // The shell's command -v exits non-zero when the tool is not on PATH; tests use this to skip
    // optional checks rather than fail.
    return sh(std::string("command -v ") + tool).status == 0;
}

// Single-quotes a path for the shell: each quote inside becomes '\'' (close, escaped quote,
// reopen), so a'b is passed as 'a'\''b'.
std::string q(const fs::path& p) {
    std::string s = p.string(), out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

// One long test because each stage reuses the previous one's output: the built .deb, its control
// info, the extracted tree and the xdg directories.
TEST(Package, DebianPackageFilesLinkHandlerAndVersion) {
    for (const char* tool : {"cpack", "dpkg-deb", "readelf"})
        if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    const fs::path build = fs::current_path();
    const fs::path home = std::getenv("HOME");
    const fs::path scratch = home / "package";
    // -B sends cpack's output into the scratch folder, so the search below only sees this run's
    // package.
    const Shell made = sh("cpack -G DEB -B " + q(scratch) + " --config " + q(build / "CPackConfig.cmake"));
    ASSERT_EQ(made.status, 0) << made.out;
    fs::path deb;
    // If several .deb files are present, whichever the directory iteration yields last is used.
    for (const auto& e : fs::directory_iterator(scratch))
        if (e.path().extension() == ".deb") deb = e.path();
    ASSERT_FALSE(deb.empty()) << made.out;

    const Shell info = sh("dpkg-deb --info " + q(deb));
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("Package: brelinmac"), std::string::npos) << info.out;
    // BRELIN_VERSION_CODE must expand to a string literal, because it is joined to the literal by
    // plain concatenation.
    EXPECT_NE(info.out.find("Version: " BRELIN_VERSION_CODE), std::string::npos) << info.out;
    for (const char* dep : {"libc6", "libqt6webenginecore6", "libqt6widgets6", "libssl3"})
        EXPECT_NE(info.out.find(dep), std::string::npos) << dep << "\n" << info.out;
    // The private libraries ship inside the package, so their names must not show up in the
    // control info, for instance as a dependency.
    EXPECT_EQ(info.out.find("libQuillo"), std::string::npos) << info.out;

    const Shell contents = sh("dpkg-deb --contents " + q(deb));
    ASSERT_EQ(contents.status, 0) << contents.out;
    for (const char* file :
         {"./usr/bin/brelinmac", "./usr/" BRELIN_PRIVATE_LIBDIR "/libQuillo.so.0",
          "./usr/" BRELIN_PRIVATE_LIBDIR "/libDravon.so.0", "./usr/" BRELIN_PRIVATE_LIBDIR "/libTyxEngine.so.0",
          "./usr/share/applications/brelinmac.desktop", "./usr/share/icons/hicolor/scalable/apps/brelinmac.svg",
          "./usr/share/man/man1/brelinmac.1.gz", "./usr/share/doc/brelinmac/copyright",
          "./usr/share/doc/brelinmac/changelog.gz"})
        EXPECT_NE(contents.out.find(file), std::string::npos) << file << "\n" << contents.out;
    // The build tree's update key never goes into a package.
    EXPECT_EQ(contents.out.find(".pem"), std::string::npos) << contents.out;
    // No file name in the package may contain these words, checked against the whole contents
    // listing.
    EXPECT_EQ(contents.out.find("update-key"), std::string::npos) << contents.out;

    const fs::path root = home / "extracted";
    ASSERT_EQ(sh("dpkg-deb -x " + q(deb) + " " + q(root)).status, 0);
    const fs::path binary = root / "usr/bin/brelinmac";
    const Shell version = sh(q(binary) + " --version");
    EXPECT_EQ(version.status, 0) << version.out;
    // An exact match: the version and one newline, and nothing on standard error either, since
    // both streams are captured.
    EXPECT_EQ(version.out, BRELIN_VERSION_CODE "\n");
    // Both files go to one readelf call, so the checks here and further down may each be satisfied
    // by either file's RUNPATH or RPATH entry.
    const Shell dyn = sh("readelf -d " + q(binary) + " " + q(root / "usr" / BRELIN_PRIVATE_LIBDIR / "libQuillo.so.0"));
    // From usr/bin, $ORIGIN/.. plus the private directory resolves to the extracted tree's own
    // library folder, so no system path is needed.
    EXPECT_NE(dyn.out.find("[$ORIGIN/../" BRELIN_PRIVATE_LIBDIR "]"), std::string::npos) << dyn.out;
    // The private libraries need no ldconfig: the package has no maintainer scripts calling it.
    EXPECT_EQ(info.out.find("postinst"), std::string::npos) << info.out;
    if (have("lintian")) {
        const Shell lint = sh("lintian --no-tag-display-limit " + q(deb));
        // This finds lintian errors on any line after the first; the check below covers an error
        // on the very first line.
        EXPECT_EQ(lint.out.find("\nE: "), std::string::npos) << lint.out;
        // rfind with start 0 only looks at position 0, so it returns 0 exactly when the output
        // begins with "E: ".
        EXPECT_NE(lint.out.rfind("E: ", 0), 0u) << lint.out;
        for (const char* tag : {"maintscript-calls-ldconfig", "no-manual-page", "no-copyright-file", "no-changelog",
                                "extended-description-is-empty"})
            EXPECT_EQ(lint.out.find(tag), std::string::npos) << tag << "\n" << lint.out;
    }
    if (have("man")) {
        // A fixed width keeps line breaks from splitting the option name, and col -b removes the
        // overstrike formatting so a plain search works.
        const Shell page = sh("MANWIDTH=80 man -l " + q(root / "usr/share/man/man1/brelinmac.1.gz") + " | col -b");
        EXPECT_NE(page.out.find("--register-link-handler"), std::string::npos) << page.out;
    }
    // At least one of the two files must also search its own folder, so that the private libraries
    // can find each other.
    EXPECT_NE(dyn.out.find("[$ORIGIN]"), std::string::npos) << dyn.out;
    // readelf -S lists section headers; a .symtab section means the binary was not stripped.
    EXPECT_EQ(sh("readelf -S " + q(binary)).out.find(".symtab"), std::string::npos) << "not stripped";

    const fs::path entry = root / "usr/share/applications/brelinmac.desktop";
    if (have("desktop-file-validate")) {
        const Shell valid = sh("desktop-file-validate " + q(entry));
        EXPECT_EQ(valid.status, 0) << valid.out;
        // Empty output is required, so warnings fail the test as well as errors.
        EXPECT_EQ(valid.out, "");
    }
    std::stringstream entryText;
    entryText << std::ifstream(entry).rdbuf();
    // The trailing newline makes the match exact: no further arguments on the Exec line and no
    // other MIME types after the handler.
    EXPECT_NE(entryText.str().find("Exec=brelinmac %u\n"), std::string::npos);
    EXPECT_NE(entryText.str().find("MimeType=x-scheme-handler/ovmtg5;\n"), std::string::npos);

    if (!have("xdg-mime") || !have("update-desktop-database"))
        GTEST_SKIP() << "xdg-utils or desktop-file-utils missing";
    // What the desktop-file-utils trigger does on installation, on the extracted tree.
    ASSERT_EQ(sh("update-desktop-database " + q(root / "usr/share/applications")).status, 0);
    // The desktop variables are removed so xdg-mime does not pick a desktop-specific lookup, and
    // the XDG paths point only into the home folder and the extracted tree, so no system-wide or
    // existing user setting can answer.
    const std::string env =
        "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID"
        " XDG_DATA_HOME=" +
        q(home / "xdg-data") + " XDG_CONFIG_HOME=" + q(home / "xdg-config") +
        " XDG_DATA_DIRS=" + q(root / "usr/share") + " ";
    const Shell packaged = sh(env + "xdg-mime query default x-scheme-handler/ovmtg5");
    // With XDG_DATA_DIRS limited to the extracted tree, this answer can only come from the
    // package's desktop entry and the cache built above.
    EXPECT_EQ(packaged.out, "brelinmac.desktop\n");

    // This is the build tree's binary, not the extracted one: the per-user entry must name its
    // location.
    const Shell registered = sh(env + q(build / BRELINMAC_BINARY) + " --register-link-handler");
    ASSERT_EQ(registered.status, 0) << registered.out;
    const fs::path own = home / "xdg-data/applications/brelinmac.desktop";
    ASSERT_TRUE(fs::exists(own)) << registered.out;
    std::stringstream ownText;
    ownText << std::ifstream(own).rdbuf();
    // canonical resolves symlinks and relative parts, so the entry has to hold the absolute path
    // of the real file.
    EXPECT_NE(ownText.str().find(fs::canonical(build / BRELINMAC_BINARY).string()), std::string::npos)
        << ownText.str();
    if (have("desktop-file-validate")) {
        EXPECT_EQ(sh("desktop-file-validate " + q(own)).status, 0);
    }
    std::stringstream mimeapps;
    // The registration also has to record the default handler in the user's mimeapps.list under
    // XDG_CONFIG_HOME.
    mimeapps << std::ifstream(home / "xdg-config/mimeapps.list").rdbuf();
    EXPECT_NE(mimeapps.str().find("x-scheme-handler/ovmtg5=brelinmac.desktop"), std::string::npos)
        << mimeapps.str();
    // The answer keeps the same desktop file name, now found through the per-user data and config
    // folders.
    EXPECT_EQ(sh(env + "xdg-mime query default x-scheme-handler/ovmtg5").out, "brelinmac.desktop\n");
}

// Every program a person starts by hand answers --help, -h and --version without a display: exit 0, the usage with
// each option and an example on standard output.
TEST(Package, ProgramsAnswerHelpAndVersionWithoutADisplay) {
    struct Program {
        const char* path;
        std::vector<const char*> mentions;  // options the help must name
    };
    const std::vector<Program> programs = {
        {BRELINMAC_BINARY, {"--site", "--automation", "--register-link-handler", "Example"}},
        {DEVSERVER_BINARY_PATH, {"--port", "--data-dir", "--ready-meeting", "--live-server", "Example"}},
        {DRAVON_PEER_BINARY, {"--site-key", "--server", "--run", "--stay", "Example"}},
        {TYX_DEMO_BINARY, {"--service", "--room-name", "--no-media", "--share", "Example"}},
        {QUILLO_DEMO_BINARY, {"--server", "--meeting", "--create", "Example"}},
    };
    const fs::path build = fs::current_path();
    // Unsetting these forces each program to answer before any display platform is chosen.
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ";
    for (const auto& p : programs) {
        for (const char* flag : {"--help", "-h"}) {
            const Shell help = sh(noDisplay + q(build / p.path) + " " + flag + " 2>/dev/null");
            EXPECT_EQ(help.status, 0) << p.path << " " << flag << "\n" << help.out;
            // Each required word is checked on the output of both --help and -h.
            for (const char* m : p.mentions) EXPECT_NE(help.out.find(m), std::string::npos) << p.path << " " << flag << ": " << m << "\n" << help.out;
        }
        const Shell version = sh(noDisplay + q(build / p.path) + " --version 2>/dev/null");
        EXPECT_EQ(version.status, 0) << p.path << "\n" << version.out;
        // The version text only needs to contain a digit; its format differs between programs.
        EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos) << p.path << "\n" << version.out;
    }
    // An unknown option is refused with the usage, also before a display is needed.
    const Shell bad = sh(noDisplay + q(build / BRELINMAC_BINARY) + " --no-such-option");
    // Exit status 2 marks a usage error, unlike the status 1 used when no display is available.
    EXPECT_EQ(bad.status, 2) << bad.out;
    EXPECT_NE(bad.out.find("usage: brelinmac"), std::string::npos) << bad.out;
}

// Started without a display the application says that it needs one and ends with status 1 (Qt alone would abort
// with advice to reinstall): no display set at all, and a display set that cannot be opened.
TEST(Package, ApplicationWithoutADisplaySaysSo) {
    const fs::path build = fs::current_path();
    struct Case {
        const char* env;
        const char* says;
    };
    // The first case has no display variables at all; the second sets DISPLAY to a name that
    // cannot be opened, and the message has to quote it back.
    const Case cases[] = {
        {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ", "a display is needed, and none is set"},
        {"env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:0.97 ", "the one set (DISPLAY=:0.97) cannot be opened"},
    };
    for (const Case& c : cases) {
        // Run with no arguments, so the program goes straight to opening the window.
        const Shell run = sh(std::string(c.env) + q(build / BRELINMAC_BINARY));
        EXPECT_EQ(run.status, 1) << c.env << "\n" << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.env << "\n" << run.out;
        // This is the text of Qt's own abort advice; finding it would mean the program's check did
        // not run first.
        EXPECT_EQ(run.out.find("Reinstalling"), std::string::npos) << c.env << "\n" << run.out;
    }
}
