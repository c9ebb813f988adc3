#!/usr/bin/env python3
"""Writes a corpus of stored pages for the search benchmark, with a fixed seed.

    search_corpus.py <folder> [pages] [seed]

The text is real: sentences taken from the system's manual pages (groff markup stripped), cut and
mixed. Each page has a title, headings and paragraphs, about 10 KB of visible text, and is written as
<folder>/cache/<8 letters>.htm. Beside them:
    <folder>/pages.txt    "<address> <local name>" per page, in order
    <folder>/text_bytes   the bytes of visible text of all pages (title, headings, paragraphs)
    <folder>/queries.txt  "<kind>\t<query>" per line: one word, two words, prefix, phrase
Only the Python standard library is used.
"""
import glob
import gzip
import html
import os
import random
import re
import sys


def sentences_of_manuals(limit):
    found = []
    files = sorted(glob.glob("/usr/share/man/man[1-8]/*.gz"))
    for path in files:
        try:
            with gzip.open(path, "rt", errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        lines = []
        for line in text.splitlines():
            if line.startswith((".", "'")) or not line.strip():
                continue
            line = re.sub(r"\\f[A-Z1-9P]|\\f\(..|\\\(..|\\[-&e|^]|\\s[-+]?\d", "", line)
            line = re.sub(r"\\.", "", line)
            lines.append(line.strip())
        for sentence in re.split(r"(?<=[.!?])\s+", " ".join(lines)):
            words = sentence.split()
            if 6 <= len(words) <= 40 and sum(w.isalpha() for w in words) >= len(words) * 0.7:
                found.append(sentence)
        if len(found) >= limit:
            break
    return found


def main():
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 7)
    sentences = sentences_of_manuals(200000)
    if len(sentences) < 1000:
        sys.exit("too little text in /usr/share/man")
    vocabulary = sorted({w.lower() for s in sentences for w in re.findall(r"[A-Za-z]{4,}", s)})
    cache = os.path.join(folder, "cache")
    os.makedirs(cache, exist_ok=True)
    letters = "abcdefghijklmnopqrstuvwxyz"
    names = set()
    text_bytes = 0
    with open(os.path.join(folder, "pages.txt"), "w") as listing:
        for i in range(count):
            name = "".join(rng.choice(letters) for _ in range(8)) + ".htm"
            while name in names:
                name = "".join(rng.choice(letters) for _ in range(8)) + ".htm"
            names.add(name)
            title = " ".join(rng.choice(vocabulary) for _ in range(rng.randint(2, 5))).capitalize()
            parts = ["<!DOCTYPE html><html><head><title>%s</title></head><body><h1>%s</h1>" % (html.escape(title),
                                                                                              html.escape(title))]
            size = 2 * len(title)
            while size < 10000:
                if rng.random() < 0.15:
                    heading = " ".join(rng.choice(vocabulary) for _ in range(rng.randint(2, 4))).capitalize()
                    parts.append("<h2>%s</h2>" % html.escape(heading))
                    size += len(heading)
                paragraph = " ".join(rng.choice(sentences) for _ in range(rng.randint(2, 6)))
                parts.append("<p>%s</p>" % html.escape(paragraph))
                size += len(paragraph)
            parts.append("</body></html>\n")
            text_bytes += size
            with open(os.path.join(cache, name), "w") as f:
                f.write("".join(parts))
            listing.write("http://corpus.test/p%d.html %s\n" % (i, name))
    with open(os.path.join(folder, "text_bytes"), "w") as f:
        f.write("%d\n" % text_bytes)
    # Queries from the words of the text, so that they find pages: common and rare single words,
    # pairs, prefixes and phrases of two or three words taken from sentences.
    words = [w.lower() for s in sentences for w in re.findall(r"[A-Za-z]{4,}", s)]
    with open(os.path.join(folder, "queries.txt"), "w") as f:
        for _ in range(50):
            f.write("one word\t%s\n" % rng.choice(words))
        for _ in range(50):
            f.write("two words\t%s %s\n" % (rng.choice(words), rng.choice(words)))
        for _ in range(50):
            word = rng.choice([w for w in vocabulary if len(w) >= 6][:5000] or vocabulary)
            f.write("prefix\t%s*\n" % word[:4])
        for _ in range(50):
            s = re.findall(r"[A-Za-z]+", rng.choice(sentences))
            at = rng.randint(0, max(0, len(s) - 3))
            f.write("phrase\t\"%s\"\n" % " ".join(s[at:at + rng.randint(2, 3)]))


if __name__ == "__main__":
    main()
