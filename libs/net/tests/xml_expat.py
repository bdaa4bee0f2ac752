#!/usr/bin/python3
"""The expat oracle of the XML reader's tests: python3 xml_expat.py FILE...

Parses each file with xml.parsers.expat (no namespace processing) and
prints one line per file: "OK " + compact JSON of the document in the
reader's model -- elements in start-tag order, each {"parent", "name",
"attributes" ([name, value] pairs in order), "text" (character data directly
inside, joined), "has_children"}, then "roots" -- or "REFUSED " + expat's
error.
"""
import json
import sys
import xml.parsers.expat


def model(data):
    elements, stack, roots = [], [], []
    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True
    p.buffer_text = True

    def start(name, attrs):
        parent = stack[-1] if stack else None
        if parent is not None:
            elements[parent]["has_children"] = True
        else:
            roots.append(len(elements))
        pairs = [[attrs[i], attrs[i + 1]] for i in range(0, len(attrs), 2)]
        elements.append({"parent": parent, "name": name, "attributes": pairs, "text": "", "has_children": False})
        stack.append(len(elements) - 1)

    def end(name):
        stack.pop()

    def chars(text):
        if stack:
            elements[stack[-1]]["text"] += text

    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    p.Parse(data, True)
    return {"elements": elements, "roots": roots}


for path in sys.argv[1:]:
    data = open(path, "rb").read()
    try:
        out = "OK " + json.dumps(model(data), ensure_ascii=False, separators=(",", ":"))
    except xml.parsers.expat.ExpatError as e:
        out = "REFUSED " + str(e)
    sys.stdout.buffer.write(out.encode("utf-8") + b"\n")
