"""The command line the source checks share: ROOT [DIR ...], one problem a line."""


def run(argv, usage, check, summary):
    """Runs check(root, dirs) and prints its problems, then summary(count) when
    there are any: the exit code (0 clean, 1 problems, 2 usage)."""
    if len(argv) < 2:
        print(usage)
        return 2
    root = argv[1]
    dirs = argv[2:] or ["app", "host"]
    problems = check(root, dirs)
    for p in problems:
        print(p)
    if problems:
        print(summary(len(problems)))
        return 1
    return 0
