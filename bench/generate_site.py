#!/usr/bin/env python3
"""Writes a generated site for the crawl benchmarks and the crawl tests into FOLDER.

    generate_site.py wide FOLDER    1,000 pages and 2,000 images, every page within depth 3 of
                                    index.html, the images on the pages of levels 0 to 2, references
                                    root-relative, beside the page and one folder up
    generate_site.py dense FOLDER [PAGES]
                                    PAGES pages (default 60) that all link to each other, each
                                    with a picture

Both are the same, byte for byte, on every run (a fixed random seed).
"""
import os
import random
import sys


def wide(root):
    import os, random, sys
    rng = random.Random(1)
    words = "offline reading cache page link image crawl depth host network viewer log schedule".split()

    def write(path, data):
        full = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)

    def text(n):
        return " ".join(rng.choice(words) for _ in range(n))

    def ref(page, target, style):
        """How page writes a reference to the site path target: root-relative (style 0), else relative
        to the page's folder, which starts with "../" for a target in a folder above it."""
        if style == 0:
            return target
        return os.path.relpath(target, os.path.dirname(page))

    pages = ["/index.html"] + ["/s%d/index.html" % k for k in range(1, 10)]
    pages += ["/s%d/p%d.html" % (k, j) for k in range(1, 10) for j in range(1, 11)]
    leaves = ["/s%d/p%d/leaf%d.html" % (k, j, m) for k in range(1, 10) for j in range(1, 11) for m in range(1, 11)]
    images = {}
    for n, page in enumerate(pages):
        folder = os.path.dirname(page)
        own = []
        for i in range(20):
            # Root-relative, beside the page, or a folder up ("../") where the page has one above it.
            style = i % 3
            if style == 0:
                target = "/img/p%d_%d.gif" % (n, i)
            elif style == 1 or folder == "/":
                target = os.path.join(folder, "pics/p%d_%d.gif" % (n, i))
            else:
                target = os.path.join(os.path.dirname(folder), "shared/p%d_%d.gif" % (n, i))
            own.append((target, style))
            write(target, b"GIF89a" + rng.randbytes(rng.randint(1024, 16384)))
        images[page] = own

    def page_html(page, links, imgs):
        parts = ["<html><head><title>%s</title></head>\n<body><h1>%s</h1>\n" % (page, text(4))]
        for target, style in imgs:
            parts.append("<p>%s</p>\n<img src=\"%s\" alt=\"%s\">\n" % (text(25), ref(page, target, style), text(2)))
        for target, style in links:
            parts.append("<p>%s <a href=\"%s\">%s</a></p>\n" % (text(15), ref(page, target, style), text(3)))
        parts.append("</body></html>\n")
        return "".join(parts).encode()

    write("/index.html", page_html("/index.html", [("/index.html", 1)] + [("/s%d/index.html" % k, 1) for k in range(1, 10)],
                                   images["/index.html"]))
    for k in range(1, 10):
        section = "/s%d/index.html" % k
        links = [("/s%d/p%d.html" % (k, j), 1) for j in range(1, 11)] + [("/index.html", 1), ("/index.html", 0)]
        write(section, page_html(section, links, images[section]))
        for j in range(1, 11):
            page = "/s%d/p%d.html" % (k, j)
            links = [("/s%d/p%d/leaf%d.html" % (k, j, m), 1) for m in range(1, 11)]
            links += [(section, 1), ("/index.html", 0), ("/s%d/p%d.html" % (k, j % 10 + 1), 1)]
            write(page, page_html(page, links, images[page]))
            for m in range(1, 11):
                leaf = "/s%d/p%d/leaf%d.html" % (k, j, m)
                write(leaf, page_html(leaf, [(page, 1), (section, 1)], images[page][:2]))
    print("site: %d pages, %d images" % (len(pages) + len(leaves), sum(len(v) for v in images.values())))

def dense(root, count=60):
    rng = random.Random(2)
    words = "offline reading cache page link image crawl depth host network viewer log schedule".split()
    for n in range(count):
        parts = ["<html><head><title>Page %d</title></head>\n<body><h1>Page %d</h1>\n" % (n, n),
                 "<img src=\"pics/p%d.gif\" alt=\"picture\">\n" % n]
        for m in range(count):
            if m != n:
                parts.append("<p>%s <a href=\"p%d.html\">page %d</a></p>\n"
                             % (" ".join(rng.choice(words) for _ in range(8)), m, m))
        parts.append("</body></html>\n")
        os.makedirs(os.path.join(root, "pics"), exist_ok=True)
        with open(os.path.join(root, "p%d.html" % n), "w") as f:
            f.write("".join(parts))
        with open(os.path.join(root, "pics", "p%d.gif" % n), "wb") as f:
            f.write(b"GIF89a" + rng.randbytes(rng.randint(512, 4096)))
    print("site: %d pages, %d images" % (count, count))


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("wide", "dense") or (
            len(sys.argv) == 4 and (sys.argv[1] != "dense" or not sys.argv[3].isdigit())):
        sys.exit(__doc__)
    if sys.argv[1] == "wide":
        wide(sys.argv[2])
    else:
        dense(sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 60)
