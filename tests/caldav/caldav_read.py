"""Reads calendar objects back the way an independent client does, as JSON lines sorted by UID.

caldav_read.py server CALENDAR_URL USER PASSWORD_FILE   (USER empty: no sign-in)
caldav_read.py file PATH...               (calendar files)

Each line holds one component: its kind and every property but DTSTAMP, as python3-icalendar
reads it (strictly: a calendar it cannot read fails the script)."""
import json
import sys

import icalendar


def components(text):
    calendar = icalendar.Calendar.from_ical(text)
    for component in calendar.subcomponents:
        if component.name == "VTIMEZONE":
            continue
        properties = {}
        for name, value in component.property_items(recursive=False):
            if name in ("BEGIN", "END", "DTSTAMP"):
                continue
            properties[name] = value.dt.isoformat() if hasattr(value, "dt") else str(value)
        yield {"kind": component.name, "properties": properties}


def main():
    if sys.argv[1] == "file":
        found = []
        for path in sys.argv[2:]:
            with open(path, "rb") as source:
                found += components(source.read())
    else:
        import caldav

        password = None
        if sys.argv[3]:
            with open(sys.argv[4], encoding="utf-8") as source:
                password = source.read()
        client = caldav.DAVClient(url=sys.argv[2], username=sys.argv[3] or None,
                                  password=password)
        calendar = client.calendar(url=sys.argv[2])
        objects = calendar.events() + calendar.todos(include_completed=True) + calendar.journals()
        found = [each for item in objects for each in components(item.data)]
    for each in sorted(found, key=lambda each: each["properties"].get("UID", "")):
        print(json.dumps(each, sort_keys=True, ensure_ascii=False))


main()
