/* Parsing a ~1 MB profile-like configuration document: the XML parser
 * building its object tree through registered classes, beside expat alone
 * (empty element and text handlers) on the same text as the baseline. */
#include "xml/Infrastructure.h"

#include "platform/Heap.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

namespace {

/* A document of QoS libraries and profiles, with classless QoS elements
 * below each profile, about 1 MB. */
const std::string &document()
{
    // Built once, on the first call. Both benchmarks then parse the same bytes, and pointers into
    // the string stay valid between iterations.
    static const std::string text = [] {
        std::string out = "<?xml version=\"1.0\"?>\n<dds version=\"6.1\">\n";
        // The size is tested only between libraries, so the last one is complete and the text ends
        // a little above 1,000,000 bytes.
        for (int lib = 0; out.size() < 1000000; ++lib) {
            out += "  <qos_library name=\"Library" + std::to_string(lib) + "\">\n";
            for (int p = 0; p < 20; ++p) {
                const std::string name = "Profile" + std::to_string(p);
                // Profile0 has no base; Profile1 to Profile19 name it as theirs within the same
                // library.
                out += "    <qos_profile name=\"" + name + "\"" +
                       (p > 0 ? " base_name=\"Profile0\"" : "") + ">\n"
                       "      <datawriter_qos>\n"
                       "        <reliability><kind>RELIABLE_RELIABILITY_QOS</kind>"
                       "<max_blocking_time><sec>5</sec><nanosec>0</nanosec>"
                       "</max_blocking_time></reliability>\n"
                       "        <history><kind>KEEP_LAST_HISTORY_QOS</kind>"
                       "<depth>10</depth></history>\n"
                       "      </datawriter_qos>\n"
                       "      <datareader_qos>\n"
                       "        <durability><kind>TRANSIENT_LOCAL_DURABILITY_QOS"
                       "</kind></durability>\n"
                       "      </datareader_qos>\n"
                       "    </qos_profile>\n";
            }
            out += "  </qos_library>\n";
        }
        return out + "</dds>\n";
    }();
    return text;
}

/* The classes' objects: the tree node and a count of the values seen. */
struct BenchObject {
    // Must stay the first member: onEnd and deleteObject cast the node pointer straight back to
    // BenchObject.
    JIXXMLObject object;
    int values;
};

// Counts an ended element only if its text is not empty. It looks at the first character alone, so
// text must not be null.
void onEnd(JIXXMLObject *object, const char *, const char *text,
           JIXXMLContext *)
{
    if (text[0] != '\0') ++reinterpret_cast<BenchObject *>(object)->values;
}

// Finalizes the node before freeing the record, since the node lies inside that memory.
void deleteObject(JIXXMLObject *object)
{
    JIXXMLObject_finalize(object);
    BenchObject *record = reinterpret_cast<BenchObject *>(object);
    JIXOsapiHeap_freeStructure(record);
}

// Allocates the whole record but hands the parser only the embedded node. A null return means
// failure, with the record already freed if it had been allocated.
JIXXMLObject *newObject(JIXXMLExtensionClass *extensionClass,
                        JIXXMLObject *parent, const char **attributes,
                        JIXXMLContext *)
{
    BenchObject *record = nullptr;
    if (JIXOsapiHeap_allocateStructure(&record, BenchObject) == nullptr) {
        return nullptr;
    }
    if (!JIXXMLObject_initialize(&record->object, extensionClass, parent,
                                 JIXXMLHelper_getAttribute(attributes, "name"),
                                 nullptr)) {
        JIXOsapiHeap_freeStructure(record);
        return nullptr;
    }
    return &record->object;
}

void BM_XmlParser_profileDocument(benchmark::State &state)
{
    const std::string &text = document();
    JIXXMLParser *parser = JIXXMLParser_new();
    const char *tags[] = {"dds", "qos_library", "qos_profile"};
    // Kept here because this function deletes the classes itself once the parser is gone.
    JIXXMLExtensionClass *classes[3];
    for (int i = 0; i < 3; ++i) {
        // The flag i == 0 is true only for dds, the document's root tag. The QoS elements below a
        // profile get no class.
        classes[i] = JIXXMLExtensionClass_new(tags[i], nullptr, 1, i == 0,
                                              nullptr, onEnd, newObject,
                                              deleteObject, nullptr);
        JIXXMLParser_registerExtensionClass(parser, classes[i]);
    }
    const char *fragments[] = {text.c_str()};
    for (auto _ : state) {
        // The text goes in as a single fragment. Each tree is freed inside the loop, so the
        // measured time covers both building and releasing it.
        JIXXMLObject *root = JIXXMLParser_parseFromString(
            parser, nullptr, 0, fragments, 1, nullptr, nullptr);
        // There is no tree to free on failure, and break still reaches the parser and class
        // cleanup below.
        if (root == nullptr) {
            state.SkipWithError("parse failed");
            break;
        }
        JIXXMLParser_freeDOM(parser, root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    // The parser goes before the classes, so it is never left with a deleted class registered.
    JIXXMLParser_delete(parser);
    for (JIXXMLExtensionClass *c : classes) JIXXMLExtensionClass_delete(c);
}
BENCHMARK(BM_XmlParser_profileDocument)->Unit(benchmark::kMillisecond);

void XMLCALL expatStart(void *userData, const XML_Char *, const XML_Char **)
{
    // The cast must match the long whose address is given to XML_SetUserData.
    ++*static_cast<long *>(userData);
}
void XMLCALL expatEnd(void *, const XML_Char *) {}
void XMLCALL expatText(void *, const XML_Char *, int) {}

void BM_XmlParser_profileDocument_Baseline(benchmark::State &state)
{
    const std::string &text = document();
    long elements = 0;
    for (auto _ : state) {
        // An expat parser handles one document, so each pass creates and frees its own, and that
        // cost is part of the baseline. The other benchmark creates its parser once, outside the
        // loop.
        XML_Parser expat = XML_ParserCreate(nullptr);
        XML_SetUserData(expat, &elements);
        XML_SetElementHandler(expat, expatStart, expatEnd);
        XML_SetCharacterDataHandler(expat, expatText);
        // The last argument marks this buffer as the final one, so expat also reports a document
        // that ends too early.
        if (XML_Parse(expat, text.data(), static_cast<int>(text.size()), 1) ==
            XML_STATUS_ERROR) {
            state.SkipWithError("expat failed");
        }
        XML_ParserFree(expat);
    }
    // The count runs on over all iterations; using it here keeps the handler's work from being
    // optimized away.
    benchmark::DoNotOptimize(elements);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XmlParser_profileDocument_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
