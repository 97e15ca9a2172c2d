#!/usr/bin/env python3
"""Writes a ClickView programme catalogue: an XML file whose root element
"ClickView" holds one record element per programme (mostly "Programme", some
"Episode", "Clip" or "Series", so the record's tag name varies), each with
ID, Title, Description, Subject, Publisher, Date, Duration, Subtitles and
WebStartURL.

The output depends only on the options: the same count and seed give the
same bytes on every run and machine. --quirks mixes in the irregular records
a real export can hold (missing or repeated elements, blanks around values,
odd ids, comments and processing instructions between records).

    python3 scripts/gencatalogue.py --count 300 --seed 1 -o samples/clickview-sample.xml
"""

import argparse
import random
import sys
from xml.sax.saxutils import escape

SUBJECTS = {
    "History": [
        ("World War I", ["Gallipoli", "The Western Front", "Trenches", "The Somme", "War Poets",
                         "Women at War", "Armistice", "Postwar Europe", "Anzac Legends"]),
        ("World War II", ["The War Game", "Blitz", "D-Day", "Pacific War", "Kokoda",
                          "Resistance in France", "Codebreakers", "The Home Front", "Warriors"]),
        ("Ancient History", ["Rome: Rise and Fall", "Pharaohs of Egypt", "Greek Democracy",
                             "The Silk Road", "Celts and Vikings", "Pompeii"]),
        ("Modern History", ["The Cold War", "Civil Rights", "Fall of the Berlin Wall",
                            "Decolonisation", "Postwar Britain", "The Space Race"]),
    ],
    "Science": [
        ("Physics", ["Forces and Motion", "Electricity", "Light and Colour", "Energy",
                     "Magnetism", "Sound Waves", "Einstein’s Universe"]),
        ("Chemistry", ["The Periodic Table", "Acids and Bases", "Chemical Reactions",
                       "Marie Curie", "Atoms and Molecules"]),
        ("Biology", ["Cells", "The Human Body", "Genetics", "Evolution", "Ecosystems",
                     "Microbes: Friend or Foe"]),
        ("Earth Science", ["Volcanoes", "Earthquakes", "Climate Change", "The Water Cycle",
                           "Rocks and Minerals"]),
    ],
    "Mathematics": [
        ("Number", ["Fractions", "Prime Numbers", "Percentages", "Place Value",
                    "Negative Numbers"]),
        ("Geometry", ["Angles", "Pythagoras", "Symmetry", "Circles and Pi", "3D Shapes"]),
        ("Statistics", ["Probability", "Averages", "Graphs and Charts", "Data in the News"]),
    ],
    "The Arts": [
        ("Visual Art", ["Impressionism", "Art of the Renaissance", "Street Art", "Van Gogh",
                        "Sculpture", "Frida Kahlo", "Art Déco"]),
        ("Music", ["The Orchestra", "Jazz", "Rhythm and Beat", "Mozart", "Film Music"]),
        ("Drama", ["Shakespeare on Stage", "Greek Theatre", "Improvisation", "Stagecraft"]),
    ],
    "English": [
        ("Literature", ["Romeo and Juliet", "Macbeth", "Poetry Slam", "The Novel",
                        "Children’s Classics", "Myths and Legends"]),
        ("Language", ["Persuasive Writing", "Grammar Matters", "Punctuation", "Spelling"]),
    ],
    "Geography": [
        ("Places", ["Antarctica", "The Amazon", "Rivers of Asia", "Cities of Europe",
                    "Island Nations", "Zürich and the Alps"]),
        ("Human Geography", ["Population", "Urbanisation", "Water Scarcity", "Tourism"]),
    ],
    "Health and PE": [
        ("Health", ["Healthy Eating", "Sleep", "Mental Health", "First Aid", "Drug Education"]),
        ("Sport", ["Olympic Games", "Teamwork", "Athletics", "Football Skills"]),
    ],
    "Technology": [
        ("Digital Technologies", ["Coding Basics", "Robots", "Cybersafety", "The Internet",
                                  "Algorithms"]),
        ("Design", ["Bridges", "Materials", "Inventions that Changed the World"]),
    ],
}

PUBLISHERS = ["ClickView", "Open Learning Films", "Southern Cross Media", "Blue Gum Pictures",
              "Müller & Söhne Film", "Éditions Lumière", "Harbour Lights Productions",
              "Wattle Educational", "Northern Star Documentaries"]

FORMS = ["", "", "", "An Introduction", "Part 1", "Part 2", "Part 3", "Revision", "In Focus",
         "For Senior Students", "Explained", "– a Closer Look"]

OPENINGS = [
    "This programme explores {t}.",
    "An engaging look at {t} for {level} students.",
    "Presenters take a fresh look at {t}, from its origins to the present day.",
    "A documentary about {t} and the people who shaped it.",
    "Students discover {t} through experiments, archival footage and interviews.",
]
MIDDLES = [
    "It covers the key ideas of {topic} with clear examples.",
    "Experts explain why {topic} still matters today.",
    "Filmed on location, it includes rare footage (some in colour).",
    "Questions at the end help students review what they’ve learnt.",
    "The programme was made with teachers – and it shows.",
    "Includes interviews with historians, scientists & artists.",
    "Suitable for classroom discussion; a teacher’s guide is available.",
    "It asks: what would you have done?",
    "Animated sequences make difficult ideas easy to follow.",
    "Narrated by Renée Dubois, with music by the Café Orchestra.",
]
LEVELS = ["primary", "lower secondary", "middle school", "senior", "upper secondary"]
TAGS = ["Programme"] * 14 + ["Episode"] * 3 + ["Clip"] * 2 + ["Series"]


def slug(text):
    kept = "".join(c.lower() if c.isascii() and c.isalnum() else "-" for c in text)
    return "-".join(part for part in kept.split("-") if part)


def programme(rng, number):
    subject = rng.choice(sorted(SUBJECTS))
    area, titles = rng.choice(SUBJECTS[subject])
    base = rng.choice(titles)
    form = rng.choice(FORMS)
    if not form:
        title = base
    elif form.startswith("–"):
        title = f"{base} {form}"
    else:
        title = f"{base}: {form}"
    sentences = [rng.choice(OPENINGS).format(t=base, level=rng.choice(LEVELS))]
    for _ in range(rng.randrange(0, 4)):
        sentences.append(rng.choice(MIDDLES).format(topic=area.lower()))
    minutes = rng.randrange(3, 95)
    return {
        "tag": rng.choice(TAGS),
        "ID": str(number),
        "Title": title,
        "Description": " ".join(sentences),
        "Subject": f"{subject} – {area}" if rng.random() < 0.7 else subject,
        "Publisher": rng.choice(PUBLISHERS),
        "Date": str(rng.randrange(1985, 2018)),
        "Duration": f"{minutes // 60:02d}:{minutes % 60:02d}:{rng.randrange(60):02d}",
        "Subtitles": rng.choice(["Yes", "Yes", "No"]),
        "WebStartURL": f"https://online.clickview.example/programs/{number}/{slug(title)}",
    }


FIELDS = ["ID", "Title", "Description", "Subject", "Publisher", "Date", "Duration", "Subtitles",
          "WebStartURL"]


def element_lines(rng, record, quirks):
    """The record's child elements, with occasional irregularities when quirks is on."""
    lines = []
    for name in FIELDS:
        value = escape(record[name])
        tag = name
        if quirks:
            roll = rng.random()
            if roll < 0.03:
                continue  # element missing
            if roll < 0.05:
                tag = name.lower() if rng.random() < 0.5 else name.upper()
            elif roll < 0.07:
                value = f"  {value}\t"
            elif roll < 0.08:
                lines.append(f"    <{tag}/>")
                continue
            elif roll < 0.09 and name != "ID":
                lines.append(f"    <{tag}>{value}</{tag}>")
                value = escape(rng.choice(["Another value", "Zweiter Wert – ü", "war"]))
            if name == "ID" and rng.random() < 0.04:
                value = rng.choice(["abc", "", "-7", "2147483647", "$1F", "12x", " 42 "])
        lines.append(f"    <{tag}>{value}</{tag}>")
    return lines


def write_catalogue(out, count, seed, first_id, quirks):
    rng = random.Random(seed)
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    out.write(f'<ClickView generated="gencatalogue" seed="{seed}" count="{count}">\n')
    for i in range(count):
        record = programme(rng, first_id + i)
        if quirks and rng.random() < 0.02:
            out.write(rng.choice(["  <!-- exported batch boundary -->\n",
                                  "  <?export checkpoint?>\n"]))
        lines = [f"  <{record['tag']}>"] + element_lines(rng, record, quirks)
        lines.append(f"  </{record['tag']}>\n")
        out.write("\n".join(lines))
    out.write("</ClickView>\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=300, help="number of programmes")
    parser.add_argument("--seed", type=int, default=1, help="random seed (same seed, same file)")
    parser.add_argument("--first-id", type=int, default=1, help="ID of the first programme")
    parser.add_argument("--quirks", action="store_true", help="mix in irregular records")
    parser.add_argument("-o", "--output", help="file to write (default: standard output)")
    args = parser.parse_args()
    if args.count < 0:
        parser.error("--count must not be negative")
    if args.output:
        with open(args.output, "w", encoding="utf-8", newline="\n") as out:
            write_catalogue(out, args.count, args.seed, args.first_id, args.quirks)
    else:
        sys.stdout.reconfigure(encoding="utf-8", newline="\n")
        write_catalogue(sys.stdout, args.count, args.seed, args.first_id, args.quirks)


if __name__ == "__main__":
    main()
