"""What a user could script in an afternoon: the export into a fresh SQLite file, one transaction."""
import csv, sqlite3, sys, time

COLUMNS = "class, uid, account_id, subject, start_text, start_at, end_text, end_at, due_text, due_at, body, on_calendar, added_at, changed_at"
CLASSES = {"A": "HV.MESSAGE.APPOINTMENT", "N": "HV.MESSAGE.NOTE", "T": "HV.MESSAGE.TASK"}

def when(date, clock):
    month, day, year = date.split("/")
    year = ("20" if year <= "38" else "19") + year if len(year) == 2 else year
    hour, minute = clock.split(":")
    return f"{month}/{day}/{year} {clock}", f"{year}-{month:0>2}-{day:0>2}T{hour:0>2}:{minute}:00"

def rows(path, now):
    with open(path, newline="", encoding="cp1252") as export:
        for n, (kind, date, start, end, text, originator, people, *resources) in enumerate(csv.reader(export)):
            first, _, notes = text.partition("\r\n")
            body = f"Originator: {originator}\r\nResources: {''.join(resources)}\r\nPeople: {people}\r\n{text if notes else ''}"
            begin = when(date, start if kind == "A" else "09:00")
            finish = when(date, end) if kind == "A" else (None, None)
            due = when(date, "10:00") if kind == "T" else (None, None)
            yield (CLASSES[kind], str(n), 1, first, *begin, *finish, *due, body, 1, now, now)

started = time.perf_counter()
db = sqlite3.connect(sys.argv[2])
db.execute(f"CREATE TABLE item (id INTEGER PRIMARY KEY, {COLUMNS.replace(',', ' TEXT,')} TEXT)")
with db:
    db.executemany(f"INSERT INTO item ({COLUMNS}) VALUES ({', '.join('?' * 14)})", rows(sys.argv[1], time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())))
db.close()
print(f"{time.perf_counter() - started:.6f}")
