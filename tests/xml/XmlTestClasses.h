/* Extension classes for the XML parser tests: every element object records
 * its attributes and text, and every class operation appends a line to the
 * recorder given as the class's user data. Used by the tests of tests/xml
 * and the fuzz targets. */
#ifndef TESTS_XML_XMLTESTCLASSES_H
#define TESTS_XML_XMLTESTCLASSES_H

#include "xml/Infrastructure.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xmltest {

/* What the class operations saw, in order. */
struct Recorder {
    std::vector<std::string> events;
    int newCalls = 0;    /* new object operations called */
    int created = 0;     /* objects they made */
    int deleteCalls = 0; /* objects deleted */
};

/* The object of every test class. */
struct TestNode {
    JIXXMLObject object; /* first: the parser sees this */
    std::string text;
    std::map<std::string, std::string> attributes;
};

inline TestNode *node(JIXXMLObject *object)
{
    return reinterpret_cast<TestNode *>(object);
}

inline Recorder *recorderOf(JIXXMLObject *object)
{
    return static_cast<Recorder *>(
        JIXXMLExtensionClass_getUserData(object->extensionClass));
}

inline void onStart(JIXXMLObject *object, const char *tag, const char **,
                    JIXXMLContext *context)
{
    recorderOf(object)->events.push_back(
        std::string("start ") + tag + " in " + JIXXMLObject_getName(object) +
        " line " + std::to_string(JIXXMLContext_getCurrentLineNumber(context)));
}

inline void onEnd(JIXXMLObject *object, const char *tag, const char *text,
                  JIXXMLContext *context)
{
    if (std::strcmp(tag, JIXXMLObject_getTagName(object)) == 0) {
        node(object)->text = text;
    }
    recorderOf(object)->events.push_back(
        std::string("end ") + tag + " of " + JIXXMLObject_getName(object) +
        " text '" + text + "' line " +
        std::to_string(JIXXMLContext_getCurrentLineNumber(context)));
}

inline void deleteObject(JIXXMLObject *object)
{
    ++recorderOf(object)->deleteCalls;
    JIXXMLObject_finalize(object);
    delete node(object);
}

/* Creates the element's object; an element with fail="1" fails. */
inline JIXXMLObject *newObject(JIXXMLExtensionClass *extensionClass,
                               JIXXMLObject *parent, const char **attributes,
                               JIXXMLContext *)
{
    Recorder *recorder =
        static_cast<Recorder *>(JIXXMLExtensionClass_getUserData(extensionClass));
    ++recorder->newCalls;
    if (JIXXMLHelper_getAttribute(attributes, "fail") != nullptr) return nullptr;
    TestNode *created = new TestNode();
    if (!JIXXMLObject_initialize(&created->object, extensionClass, parent,
                                 JIXXMLHelper_getAttribute(attributes, "name"),
                                 JIXXMLHelper_getAttribute(attributes, "base"))) {
        delete created;
        return nullptr;
    }
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        created->attributes[attributes[i]] = attributes[i + 1];
    }
    ++recorder->created;
    recorder->events.push_back(std::string("new ") +
                               JIXXMLExtensionClass_getTagName(extensionClass));
    return &created->object;
}

/* A parser with classes registered for tags; owns both. */
class Fixture {
public:
    Fixture() : parser_(JIXXMLParser_new()) {}
    ~Fixture()
    {
        JIXXMLParser_delete(parser_);
        for (JIXXMLExtensionClass *c : classes_) JIXXMLExtensionClass_delete(c);
    }
    Fixture(const Fixture &) = delete;
    Fixture &operator=(const Fixture &) = delete;

    JIXXMLExtensionClass *add(const char *tag, int reopen = 0, int root = 0)
    {
        JIXXMLExtensionClass *c = JIXXMLExtensionClass_new(
            tag, &recorder, reopen, root, onStart, onEnd, newObject,
            deleteObject, nullptr);
        classes_.push_back(c);
        JIXXMLParser_registerExtensionClass(parser_, c);
        return c;
    }

    /* Parses the fragments (no DTD unless given). */
    JIXXMLObject *parse(const std::vector<std::string> &fragments,
                        JIXXMLObject *root = nullptr,
                        const std::vector<std::string> &dtd = {},
                        int lenient = 0)
    {
        std::vector<const char *> texts, dtdTexts;
        for (const std::string &f : fragments) texts.push_back(f.c_str());
        for (const std::string &d : dtd) dtdTexts.push_back(d.c_str());
        return JIXXMLParser_parseFromString_ex(
            parser_, dtdTexts.empty() ? nullptr : dtdTexts.data(),
            static_cast<int>(dtdTexts.size()), lenient, texts.data(),
            static_cast<int>(texts.size()), root, nullptr);
    }

    /* Frees a tree the parser returned. */
    void free(JIXXMLObject *root)
    {
        if (root != nullptr) JIXXMLParser_freeDOM(parser_, root);
    }

    JIXXMLParser *parser() { return parser_; }
    int status() const { return parser_->context.status; }

    Recorder recorder;

private:
    JIXXMLParser *parser_;
    std::vector<JIXXMLExtensionClass *> classes_;
};

/* Writes text to a file that is removed when the value goes away. */
class TempFile {
public:
    explicit TempFile(const std::string &text, const char *suffix = ".xml")
    {
        char pattern[] = "/tmp/jixxmlXXXXXX";
        int fd = mkstemp(pattern);
        path_ = std::string(pattern) + suffix;
        if (fd >= 0) {
            close(fd);
            std::remove(pattern);
        }
        FILE *file = std::fopen(path_.c_str(), "wb");
        if (file != nullptr) {
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

/* Returns: the tree below object as "name(child,child)" in document order. */
inline std::string shape(const JIXXMLObject *object)
{
    std::string out = JIXXMLObject_getName(object);
    const JIXXMLObject *child = JIXXMLObject_getFirstChild(object);
    if (child == nullptr) return out;
    out += "(";
    for (bool first = true; child != nullptr;
         child = JIXXMLObject_getNextSibling(child), first = false) {
        if (!first) out += ",";
        out += shape(child);
    }
    return out + ")";
}

}  // namespace xmltest

#endif
