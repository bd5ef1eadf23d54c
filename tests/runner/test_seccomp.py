"""The seccomp filter, worked through as the kernel would run it, for each
machine it is packed for: what ends the process, what fails, what it lets
through, with and without forks, and that it is packed as bubblewrap reads
it."""
import struct
import unittest

from runner import seccomp

X86_64, I386, AARCH64 = 0xC000003E, 0x40000003, 0xC00000B7
ALLOWED = seccomp.RET_ALLOW
ENDS = seccomp.RET_KILL_PROCESS
NO_SUCH_CALL = seccomp.RET_ERRNO | seccomp.ENOSYS
# The flags that glibc's pthread_create gives clone, and those of its fork.
THREAD_FLAGS = 0x003D0F00
FORK_FLAGS = 0x01200011
VFORK_FLAGS = 0x00004111  # posix_spawn's: CLONE_VM | CLONE_VFORK | SIGCHLD


class Filter(unittest.TestCase):
    def verdicts(self, machine: str, arch: int, calls, forks: bool = False):
        program = seccomp.instructions(machine, forks)
        return [seccomp.run(program, number, arch, flags) for number, flags in calls]

    def test_on_x86_64_only_threads_start(self):
        self.assertEqual(
            self.verdicts("x86_64", X86_64, [(57, 0), (58, 0), (56, FORK_FLAGS),
                                             (56, VFORK_FLAGS), (56, THREAD_FLAGS), (435, 0),
                                             (0, 0), (1, 0), (59, 0), (60, 0)]),
            [ENDS, ENDS, ENDS, ENDS, ALLOWED, NO_SUCH_CALL, ALLOWED, ALLOWED, ALLOWED, ALLOWED])

    def test_on_x86_64_memory_that_no_process_maps_is_not_taken(self):
        # shmget, msgget, semget, memfd_create, memfd_secret, unshare; then
        # mmap, which the watch counts, shmat and shmdt, which need shmget
        # first, and setns, which has no namespace to enter.
        self.assertEqual(
            self.verdicts("x86_64", X86_64, [(29, 0), (68, 0), (64, 0), (319, 0), (447, 0),
                                             (272, 0), (9, 0), (30, 0), (67, 0), (308, 0)]),
            [ENDS] * 6 + [ALLOWED] * 4)

    def test_the_other_abis_of_x86_64_are_held_too(self):
        # i386 by int 0x80: fork, vfork, clone, clone3, then read; ipc,
        # shmget, msgget, semget, memfd_create, memfd_secret, unshare; x32:
        # fork.
        self.assertEqual(
            self.verdicts("x86_64", I386, [(2, 0), (190, 0), (120, FORK_FLAGS),
                                           (120, THREAD_FLAGS), (435, 0), (3, 0), (117, 0),
                                           (395, 0), (399, 0), (393, 0), (356, 0), (447, 0),
                                           (310, 0)]),
            [ENDS, ENDS, ENDS, ALLOWED, NO_SUCH_CALL, ALLOWED] + [ENDS] * 7)
        self.assertEqual(self.verdicts("x86_64", X86_64, [(0x40000000 | 57, 0)]), [NO_SUCH_CALL])

    def test_on_aarch64_clone_is_the_only_way(self):
        # clone, twice, clone3, read; shmget, msgget, semget, memfd_create,
        # memfd_secret, unshare.
        self.assertEqual(
            self.verdicts("aarch64", AARCH64, [(220, FORK_FLAGS), (220, THREAD_FLAGS), (435, 0),
                                               (63, 0), (194, 0), (186, 0), (190, 0), (279, 0),
                                               (447, 0), (97, 0)]),
            [ENDS, ALLOWED, NO_SUCH_CALL, ALLOWED] + [ENDS] * 6)

    def test_with_forks_processes_start_and_memory_is_held_still(self):
        for machine, arch, calls, memory in (
                ("x86_64", X86_64, [(57, 0), (58, 0), (56, FORK_FLAGS), (56, THREAD_FLAGS)],
                 [29, 319, 272]),
                ("x86_64", I386, [(2, 0), (190, 0), (120, FORK_FLAGS)], [117, 356, 310]),
                ("aarch64", AARCH64, [(220, FORK_FLAGS), (220, THREAD_FLAGS)], [194, 279, 97])):
            with self.subTest(machine=machine, arch=arch):
                self.assertEqual(self.verdicts(machine, arch, calls, forks=True),
                                 [ALLOWED] * len(calls))
                self.assertEqual(self.verdicts(machine, arch, [(number, 0) for number in memory]
                                               + [(435, 0)], forks=True),
                                 [ENDS] * len(memory) + [NO_SUCH_CALL])

    def test_no_call_hands_pages_to_an_output_with_or_without_forks(self):
        # vmsplice, splice, tee, sendfile (and i386's sendfile64) and
        # io_uring's three; then write, writev and copy_file_range, which copy.
        uring = [425, 426, 427]
        for machine, arch, pages, copies in (
                ("x86_64", X86_64, [278, 275, 276, 40] + uring, [1, 20, 326]),
                ("x86_64", I386, [316, 313, 315, 187, 239] + uring, [4, 146, 377]),
                ("aarch64", AARCH64, [75, 76, 77, 71] + uring, [64, 66, 285])):
            for forks in (False, True):
                with self.subTest(machine=machine, arch=arch, forks=forks):
                    self.assertEqual(
                        self.verdicts(machine, arch, [(number, 0) for number in pages + copies],
                                      forks),
                        [NO_SUCH_CALL] * len(pages) + [ALLOWED] * len(copies))

    def test_a_run_not_confined_signals_only_itself_and_reaches_no_other(self):
        pid, refused = 4321, seccomp.RET_ERRNO | seccomp.EPERM
        for machine, arch, (kill, ptrace, fcntl, ioctl, read) in (
                ("x86_64", X86_64, (62, 101, 72, 16, 0)),
                ("x86_64", I386, (37, 26, 221, 54, 3)),
                ("aarch64", AARCH64, (129, 117, 25, 29, 63))):
            with self.subTest(machine=machine, arch=arch):
                program = seccomp.own_signals(pid, machine)
                calls = [(kill, pid, 0), (kill, -pid & 0xFFFFFFFF, 0), (kill, 0, 0),
                         (fcntl, 1, 4), (ioctl, 1, 0x5401), (read, 0, 0),
                         (kill, pid + 1, 0), (kill, 0xFFFFFFFF, 0), (ptrace, pid, 0),
                         (438, 3, 0), (424, 3, 0)]
                calls += [(fcntl, 1, command) for command in (8, 10, 15)]
                calls += [(ioctl, 1, request) for request in (0x8901, 0x8902)]
                self.assertEqual([seccomp.run(program, number, arch, first, second)
                                  for number, first, second in calls],
                                 [ALLOWED] * 6 + [refused] * (len(calls) - 6))
        # An ABI it has no numbers for is the other filter's to end.
        self.assertEqual(seccomp.run(seccomp.own_signals(pid, "aarch64"), 62, X86_64, 1), ALLOWED)

    def test_an_abi_it_has_no_numbers_for_ends_the_process(self):
        self.assertEqual(self.verdicts("aarch64", X86_64, [(0, 0)]), [seccomp.RET_KILL_PROCESS])
        self.assertEqual(self.verdicts("x86_64", 0x40000028, [(0, 0)]),  # 32-bit ARM
                         [seccomp.RET_KILL_PROCESS])

    def test_every_jump_lands_in_the_program_and_every_path_returns(self):
        for machine in ("x86_64", "aarch64"):
            for forks in (False, True):
                program = seccomp.instructions(machine, forks)
                for at, (code, true, false, _) in enumerate(program):
                    if code in (seccomp.JEQ_K, seccomp.JGE_K, seccomp.JSET_K):
                        self.assertLess(at + 1 + max(true, false), len(program),
                                        (machine, forks, at))
                self.assertEqual(program[-1][0], seccomp.RET_K)

    def test_it_is_packed_as_struct_sock_filter(self):
        program = seccomp.instructions("x86_64")
        packed = seccomp.packed("x86_64")
        self.assertEqual(len(packed), 8 * len(program))
        self.assertEqual(struct.unpack_from("=HBBI", packed, 8), program[1])
        self.assertLessEqual(len(program), 4096)  # the kernel's BPF_MAXINSNS


if __name__ == "__main__":
    unittest.main()
