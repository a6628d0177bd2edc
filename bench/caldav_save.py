"""Puts calendar objects one at a time with python3-caldav, as a script of its own would.

caldav_save.py CALENDAR_URL USER PASSWORD_FILE OBJECTS_FILE   (USER empty: no sign-in)

OBJECTS_FILE holds one JSON string per line, each a VCALENDAR text. Prints the seconds the
loop took, without the interpreter's start."""
import json
import sys
import time

import caldav


def main():
    password = None
    if sys.argv[2]:
        with open(sys.argv[3], encoding="utf-8") as source:
            password = source.read()
    with open(sys.argv[4], encoding="utf-8") as source:
        objects = [json.loads(line) for line in source]
    client = caldav.DAVClient(url=sys.argv[1], username=sys.argv[2] or None, password=password)
    calendar = client.calendar(url=sys.argv[1])
    start = time.perf_counter()
    for text in objects:
        if "BEGIN:VTODO" in text:
            calendar.save_todo(text)
        elif "BEGIN:VJOURNAL" in text:
            calendar.save_journal(text)
        else:
            calendar.save_event(text)
    print(time.perf_counter() - start)


main()
