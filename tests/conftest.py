from hypothesis import settings

# Examples run under the sanitizers and on small machines too: no time limit per example.
settings.register_profile("kelvora", deadline=None)
settings.load_profile("kelvora")


def pytest_terminal_summary(terminalreporter):
    from support import SWEEP_FIGURES

    if SWEEP_FIGURES:
        terminalreporter.section("allocation points swept")
        for case, points in SWEEP_FIGURES:
            terminalreporter.write_line(f"{points:6d}  {case}")
