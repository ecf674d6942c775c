/* Fuzz entry: parses a document given as string fragments whose split
 * points the input chooses, optionally validated (strict or lenient)
 * against a fixed DTD and optionally into an existing root; every object
 * built must be found again by its fully qualified name.
 * Input: byte 0 flags (bit 0 lenient, bit 1 validate, bit 2 into a root),
 * byte 1 the number of splits (0 to 15), one byte per split (its place as
 * a fraction of the document), then the document. */
#include "xml/Infrastructure.h"

#include "../../xml/XmlTestClasses.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

int quiet(const char *) { return 0; }

/* Whether the lookup's own rules keep the fully qualified name of object
 * from naming it: a name containing "::", an object above it whose name
 * ends with ':' (its separator is then read one character early), a top
 * object named "" above it (the leading "::" pairs are all taken as the
 * absolute prefix), or a top object named like the root (its name is then
 * taken as the root's own). */
bool nameIsAmbiguous(JIXXMLObject *root, JIXXMLObject *object)
{
    for (JIXXMLObject *at = object; at != root; at = JIXXMLObject_getParent(at)) {
        const std::string name = JIXXMLObject_getName(at);
        const bool above = at != object;
        if (name.find("::") != std::string::npos ||
            (above && !name.empty() && name.back() == ':')) {
            return true;
        }
        if (JIXXMLObject_getParent(at) == root &&
            ((above && name.empty()) || name == JIXXMLObject_getName(root))) {
            return true;
        }
    }
    return false;
}

/* Every object below root is found again by its fully qualified name. */
void checkLookUps(JIXXMLObject *root, JIXXMLObject *object)
{
    for (JIXXMLObject *child = JIXXMLObject_getFirstChild(object); child != nullptr;
         child = JIXXMLObject_getNextSibling(child)) {
        JIXXMLObject *found = JIXXMLObject_lookUp(child, JIXXMLObject_getFullyQualifiedName(child));
        if (found != child && !nameIsAmbiguous(root, child)) __builtin_trap();
        checkLookUps(root, child);
    }
}

const char *const kDtd[] = {
    "<!ELEMENT root (item|lib)*><!ATTLIST root name CDATA #IMPLIED "
    "version CDATA #IMPLIED>",
    "<!ELEMENT lib (item|lib)*><!ATTLIST lib name CDATA #REQUIRED>"
    "<!ELEMENT item (#PCDATA|x)*><!ATTLIST item name CDATA #IMPLIED "
    "fail CDATA #IMPLIED base CDATA #IMPLIED><!ELEMENT x ANY>"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    JIXLog_registerOnMessageMethod(quiet);
    JIXLog_registerOnDebugMessageMethod(quiet);
    if (size < 2) return 0;
    const int flags = data[0];
    size_t splits = data[1] % 16;
    size_t at = 2;
    if (size < at + splits) return 0;
    std::vector<uint8_t> places(data + at, data + at + splits);
    at += splits;
    const std::string document(reinterpret_cast<const char *>(data + at),
                               size - at);
    /* Fragments are NUL-terminated texts: a NUL byte ends the document. */
    const std::string text = document.substr(0, document.find('\0'));
    std::vector<size_t> cuts;
    for (uint8_t place : places) cuts.push_back(text.size() * place / 256);
    std::sort(cuts.begin(), cuts.end());
    std::vector<std::string> fragments;
    size_t from = 0;
    for (size_t cut : cuts) {
        fragments.push_back(text.substr(from, cut - from));
        from = cut;
    }
    fragments.push_back(text.substr(from));

    xmltest::Fixture fixture;
    fixture.add("root", 0, 1);
    fixture.add("item");
    fixture.add("lib", 1);
    JIXXMLObject *given = nullptr;
    if (flags & 4) {
        given = fixture.parse({"<root name=\"r\"><lib name=\"l\"/></root>"});
    }
    std::vector<std::string> dtd;
    if (flags & 2) dtd.assign(std::begin(kDtd), std::end(kDtd));
    JIXXMLObject *root = fixture.parse(fragments, given, dtd, flags & 1);
    if (root != nullptr) {
        checkLookUps(root, root);
    }
    if (given != nullptr) {
        fixture.free(given);
    } else {
        fixture.free(root);
    }
    JIXLog_registerOnDebugMessageMethod(nullptr);
    JIXLog_registerOnMessageMethod(nullptr);
    return 0;
}
