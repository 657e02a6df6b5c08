"""The lines of ratio.h, for the benchmarks written in Python."""


def seconds(value):
    return f"{value:.2f} s" if value >= 1 else f"{value * 1e3:.2f} ms"


def mebibytes(value):
    return f"{value / 2**20:.1f} MiB"


def report(what, numerator, denominator, unit=seconds, at_most=None, at_least=None):
    """Prints both figures, their ratio, and whether that meets the target."""
    ratio = numerator / denominator
    verdict = ""
    if at_most is not None:
        verdict = f"  at most {at_most}: {'met' if ratio <= at_most else 'MISSED'}"
    if at_least is not None:
        verdict = f"  at least {at_least}: {'met' if ratio >= at_least else 'MISSED'}"
    print(f"{what:<62} {unit(numerator):>10} / {unit(denominator):<10} = {ratio:6.2f}{verdict}", flush=True)
