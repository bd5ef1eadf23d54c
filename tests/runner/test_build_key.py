"""A build is kept under a key of every entry of the copy, by its kind, and
of how its compile was launched, whatever the spare user or the place of
the copy; a compiler's list of search folders is read as it writes it; the
programs that a driver runs are found as it names them; the
folders below them are stamped, walked again only once one has changed, so
that a warm check makes one stat call each; and a build whose searched
folders or read files changed, or changed just before its compile, is not
reused. Made-up copies, compilers and caches: no compiler runs."""
import os
import shutil
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

from runner import build, handed_in, runs
from runner.toolchain import Toolchain


def toolchain(compiler: str = "c++", flags=("-std=c++17",)) -> Toolchain:
    return Toolchain("check", Path("unused"), compiler, "GNU", "12.2.0", "Linux", "",
                     list(flags))


class Key(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        self.taken = 0

    def copy(self, *entries: str) -> handed_in.Program:
        """The copy of a program with main.cpp and the entries named, each a
        folder where its name ends in "/", else a file of its name as its text."""
        self.taken += 1
        place = self.folder / f"handed_in{self.taken}" / "average_demo"
        place.mkdir(parents=True)
        (place / "main.cpp").write_text("int main() {}\n")
        for name in entries:
            if name.endswith("/"):
                (place / name).mkdir(parents=True)
            else:
                (place / name).parent.mkdir(parents=True, exist_ok=True)
                (place / name).write_text(name)
        found = handed_in.take(place.parent, ["average_demo"], self.folder / f"copy{self.taken}",
                               "mine")
        return found.programs["average_demo"]

    def key(self, given: handed_in.Program, sandbox: runs.Sandbox = None, launcher=None) -> str:
        sandbox = sandbox or runs.Sandbox()
        tools = toolchain()
        command = build.command_for("average_demo", tools)
        return build._key("average_demo", given, command, tools,
                          launcher or sandbox.compile_launcher(Path(build._PLACE)))

    def test_copies_that_a_compile_can_tell_apart_have_keys_of_their_own(self):
        copies = {
            "main.cpp alone": (),
            "an empty folder": ("zz/",),
            "another empty folder": ("yy/",),
            "an empty folder in a folder": ("zz/yy/",),
            "a header": ("zz.h",),
            "a folder of a header's name": ("zz.h/",),
            "a header in a folder": ("zz/a.h",),
        }
        keys = {what: self.key(self.copy(*entries)) for what, entries in copies.items()}
        self.assertEqual(len(set(keys.values())), len(copies), keys)

    def test_what_the_copy_leaves_out_leaves_the_key_as_it_is(self):
        alone = self.key(self.copy())
        for entries in (("zz",), ("a.out",), (".zz/",), ("notes.txt",)):
            self.assertEqual(self.key(self.copy(*entries)), alone, entries)

    def test_identical_copies_in_other_places_share_a_key_as_a_class_s_students_do(self):
        first, second = self.copy("lib/", "lib/sum.h"), self.copy("lib/", "lib/sum.h")
        self.assertNotEqual(first.folder, second.folder)
        self.assertEqual(self.key(first), self.key(second))

    def test_a_compile_that_sees_more_or_is_held_otherwise_has_a_key_of_its_own(self):
        given = self.copy()
        launches = {
            "unconfined": runs.Sandbox(),
            "confined": runs.Sandbox(confine="/usr/bin/bwrap"),
            "confined by another bubblewrap": runs.Sandbox(confine="/opt/bwrap"),
            "a spare user's": runs.Sandbox(users=runs.SpareUsers()),
            "held to its memory": runs.Sandbox(limits={"--memory"}),
        }
        keys = {what: self.key(given, sandbox) for what, sandbox in launches.items()}
        self.assertEqual(len(set(keys.values())), len(launches), keys)
        with mock.patch.dict(build.LIMITS, compile_seconds=1):
            self.assertNotEqual(self.key(given), keys["unconfined"])
        with mock.patch.dict(os.environ, PATH="/opt/elsewhere/bin:/usr/bin"):
            self.assertNotEqual(self.key(given), keys["unconfined"])

    def test_each_spare_user_sees_what_any_other_does_and_shares_the_key(self):
        given = self.copy()
        sandbox = runs.Sandbox(users=runs.SpareUsers())
        launchers = [sandbox.compile_launcher(Path(build._PLACE)) for _ in range(2)]
        self.assertNotEqual(launchers[0], launchers[1], "each compile is a user of its own")
        self.assertEqual(len({self.key(given, launcher=each) for each in launchers}), 1)


# What GCC and Clang write with -v, given -E, about where they look for headers.
GCC_SAYS = """Target: x86_64-linux-gnu
ignoring duplicate directory "/usr/include/x86_64-linux-gnu/c++/12"
ignoring nonexistent directory "/usr/local/include/x86_64-linux-gnu"
#include "..." search starts here:
#include <...> search starts here:
 /usr/include/c++/12
 /usr/lib/gcc/x86_64-linux-gnu/12/../../../../include/c++/12/backward
 /usr/include
End of search list.
"""
CLANG_ON_MACOS_SAYS = """clang -cc1 version 15.0.0
ignoring nonexistent directory "/Library/Developer/usr/local/include"
#include "..." search starts here:
#include <...> search starts here:
 /Library/Developer/usr/include/c++/v1
 /Library/Developer/SDKs/MacOSX.sdk/System/Library/Frameworks (framework directory)
End of search list.
"""


class SearchFolders(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        build._searched.clear()
        build._walked.clear()

    def compiler(self, says: str, status: int = 0) -> str:
        """A made-up compiler that writes says on its standard error."""
        said = self.folder / f"says{len(list(self.folder.iterdir()))}"
        said.write_text(says)
        script = self.folder / f"compiler{len(list(self.folder.iterdir()))}"
        script.write_text(f"#!/bin/sh\ncat '{said}' >&2\nexit {status}\n")
        script.chmod(0o755)
        return str(script)

    def test_the_folders_are_read_as_the_compiler_lists_them_the_missing_ones_too(self):
        for says, status, folders in (
                (GCC_SAYS, 0, ["/usr/include/x86_64-linux-gnu/c++/12",
                               "/usr/local/include/x86_64-linux-gnu", "/usr/include/c++/12",
                               "/usr/include/c++/12/backward", "/usr/include"]),
                (CLANG_ON_MACOS_SAYS, 0, ["/Library/Developer/usr/local/include",
                                          "/Library/Developer/usr/include/c++/v1",
                                          "/Library/Developer/SDKs/MacOSX.sdk/System/Library/"
                                          "Frameworks"]),
                # A compiler that fails, or whose list does not end, tells nothing.
                (GCC_SAYS, 1, None),
                (GCC_SAYS.replace("End of search list.", ""), 0, None)):
            self.assertEqual(build.search_folders(toolchain(self.compiler(says, status))),
                             folders)

    def test_the_programs_the_driver_runs_are_found_as_it_names_them(self):
        tools = self.folder / "bin"
        tools.mkdir()
        for name in ("cc1plus", "ld"):
            (tools / name).write_text("")
            (tools / name).chmod(0o755)
        build._driven.clear()
        # One program by its path, one by its name on the search path, one
        # that this driver does not run, and one it names but that is not there.
        compiler = self.folder / "driver"
        compiler.write_text(f"""#!/bin/sh
case $1 in
-print-prog-name=cc1plus) echo '{tools}/cc1plus' ;;
-print-prog-name=ld) echo ld ;;
-print-prog-name=collect2) echo '{tools}/collect2' ;;
*) echo "${{1#-print-prog-name=}}" ;;
esac
""")
        compiler.chmod(0o755)
        # A confined compile has a search path of the system's own.
        confined = [str(Path(found).resolve()) for found in
                    (shutil.which(name, path=build.SYSTEM_PATH) for name in ("as", "ld"))
                    if found]
        with mock.patch.dict(os.environ, PATH=f"{tools}:/nowhere"):
            self.assertEqual(build.driven_programs(toolchain(str(compiler))),
                             sorted({str(tools / "cc1plus"), str(tools / "ld"), *confined}))

    def test_the_compiler_is_asked_once_for_its_flags_and_environment(self):
        compiler = self.compiler(GCC_SAYS)
        with mock.patch.object(build, "_ask_search_folders",
                               wraps=build._ask_search_folders) as asked:
            for flags in (["-std=c++17"], ["-std=c++17"], ["-std=c++20"]):
                build.search_folders(toolchain(compiler, flags))
            with mock.patch.dict(os.environ, PATH="/opt/elsewhere/bin:/usr/bin"):
                build.search_folders(toolchain(compiler))
        self.assertEqual(asked.call_count, 3)


class Searched(unittest.TestCase):
    """The stamps of the folders that a compile searched."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder)
        build._walked.clear()
        self.include = self.folder / "include"
        (self.include / "sys").mkdir(parents=True)
        (self.include / "sys" / "types.h").write_text("")
        (self.folder / "elsewhere").mkdir()
        (self.include / "linked").symlink_to(self.folder / "elsewhere")
        (self.include / "dangling").symlink_to(self.folder / "not_yet")
        self.roots = [str(self.include), str(self.folder / "missing")]
        self.settle()

    def settle(self):
        """Every time of change set a minute back, as long ago as a
        system's headers were installed."""
        back = time.time_ns() - 60 * 10**9
        for place, folders, files in os.walk(self.folder):
            for name in [place] + [os.path.join(place, each) for each in folders + files]:
                os.utime(name, ns=(back, back), follow_symlinks=False)

    def digest(self) -> str:
        stamps, digest = build._searched_now(self.roots)
        self.assertEqual(digest, build._digest(build._walk(self.roots)))
        return digest

    def test_a_header_added_in_any_folder_searched_or_below_one_changes_the_stamps(self):
        for change in (lambda: (self.include / "new.h").write_text(""),
                       lambda: (self.include / "sys" / "new.h").write_text(""),
                       lambda: (self.include / "sys" / "types.h").rename(self.include / "sys" /
                                                                        "other.h"),
                       lambda: (self.include / "newfolder").mkdir(),
                       # Through a link, and where a link or a search folder leads nowhere yet.
                       lambda: (self.folder / "elsewhere" / "new.h").write_text(""),
                       lambda: (self.folder / "not_yet").mkdir(),
                       lambda: (self.folder / "missing").mkdir()):
            before = self.digest()
            change()
            self.assertNotEqual(self.digest(), before)
            self.settle()

    def test_a_header_changed_within_a_folder_leaves_the_folders_as_they_were(self):
        before = self.digest()
        (self.include / "sys" / "types.h").write_text("changed: its own stamp tells")
        self.assertEqual(self.digest(), before)

    def test_a_warm_check_makes_one_stat_call_for_each_folder_and_lists_none(self):
        stamps, digest = build._searched_now(self.roots)
        with mock.patch.object(build.os, "stat", wraps=os.stat) as stats, \
                mock.patch.object(build.os, "scandir", wraps=os.scandir) as listings:
            self.assertEqual(build._searched_now(self.roots), (stamps, digest))
        self.assertEqual(stats.call_count, len(stamps))
        self.assertEqual(listings.call_count, 0)
        self.assertEqual(sorted(name[len(str(self.folder)):] for name in stamps),
                         ["/include", "/include/dangling", "/include/linked", "/include/sys",
                          "/missing"])

    def test_a_build_is_reused_only_while_what_it_read_and_searched_is_as_it_was(self):
        header = self.folder / "elsewhere" / "read.h"
        header.write_text("")
        self.settle()
        started = time.time_ns()
        kept = {"compiled": True, "depends": {str(header): build._stamp(header)},
                "searched": {"folders": self.roots,
                             "digest": build._searched_now(self.roots)[1]}}
        self.assertTrue(build._reusable(kept))
        self.assertTrue(build._settled([build._stamp(header)[1]], started))
        for failed in ({"compiled": False}, {"depends": None}, {"searched": None}):
            self.assertFalse(build._reusable({**kept, **failed}), failed)
        header.write_text("changed")
        self.assertFalse(build._reusable(kept))
        self.assertFalse(build._settled([build._stamp(header)[1]], started),
                         "a file changed as a compile ran is taken for settled")
        kept["depends"] = {str(header): build._stamp(header)}
        self.assertTrue(build._reusable(kept))
        (self.include / "sys" / "new.h").write_text("")
        self.assertFalse(build._reusable(kept))


if __name__ == "__main__":
    unittest.main()
