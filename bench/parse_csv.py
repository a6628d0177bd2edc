"""Python's csv module over the record lines that bench_parse writes: prints lines per second.

Only the parsing is timed: the lines are read and decoded first, then csv.reader walks them,
touching every field, best of the runs asked for.
"""
import csv
import sys
import time


def main() -> None:
    path, runs = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as source:
        # Latin-1 maps every byte to one character, as the converter reads 8-bit text.
        lines = source.read().decode("latin-1").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    best = float("inf")
    for _ in range(runs):
        touched = 0
        start = time.perf_counter()
        for row in csv.reader(lines):
            for field in row:
                touched += len(field)
        best = min(best, time.perf_counter() - start)
    if touched == 0:
        sys.exit("parse_csv: no field was read")
    print(f"{len(lines) / best:.0f}")


if __name__ == "__main__":
    main()
