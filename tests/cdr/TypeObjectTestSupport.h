/* Builders of TypeObjects for the tests of the TypeObject encoding, sizes,
 * one-buffer layout and lookups (tests only). Every record is built with
 * the allocating initializers, so JIXCdrTypeObject_finalize releases it. */
#ifndef TESTS_CDR_TYPEOBJECTTESTSUPPORT_H
#define TESTS_CDR_TYPEOBJECTTESTSUPPORT_H

#include "cdr/CdrStream.h"
#include "cdr/TypeObject.h"
#include "cdr/TypeObjectPlugin.h"

#include "platform/Heap.h"

#include <cstring>
#include <string>
#include <vector>

/* A stream over an owned, zero-filled buffer in either byte order. */
struct TestStream {
    /* The stream keeps raw pointers into this vector, so it must not be resized or reallocated
       while s is in use. */
    std::vector<char> bytes;
    JIXCdrStream s{};
    explicit TestStream(size_t size = 1 << 16, bool bigEndian = false) : bytes(size, 0)
    {
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(size));
        s.zeroPadding = 1;
        /* Both fields have to change together: endian names the order of the data, and swapBytes
           makes the stream reverse values on a little-endian host. */
        if (bigEndian) {
            s.endian = JIX_CDR_BIG_ENDIAN;
            s.swapBytes = 1;
        }
    }
    /* A reader over the first n bytes written to other, same byte order. */
    TestStream(const TestStream &other, size_t n)
            : bytes(other.bytes.begin(), other.bytes.begin() + n)
    {
        /* The assignment brings over the byte order and the other settings, but also pointers into
           the other buffer. The attach after it must stay second, since it moves the stream onto
           this object's own copy. n may not exceed the size of other.bytes. */
        s = other.s;
        JIXCdrStream_attachBuffer(&s, bytes.data(), static_cast<int>(n));
    }
    /* Measured from the current position, so on a stream used for reading it gives the number of
       bytes consumed. */
    size_t written() const { return static_cast<size_t>(s.position - s.buffer); }
    std::vector<uint8_t> out() const
    {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + written());
    }
};

/* A reading stream over a copy of bytes in the given order. */
struct Reader {
    /* Owning a copy lets a test pass a temporary vector; s points into this member, not into the
       argument. */
    std::vector<uint8_t> bytes;
    JIXCdrStream s{};
    Reader(const std::vector<uint8_t> &in, bool bigEndian) : bytes(in)
    {
        JIXCdrStream_init(&s);
        JIXCdrStream_attachBuffer(&s, reinterpret_cast<char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
        if (bigEndian) {
            s.endian = JIX_CDR_BIG_ENDIAN;
            s.swapBytes = 1;
        }
    }
    size_t read() const { return static_cast<size_t>(s.position - s.buffer); }
};

/* Copies the terminating NUL as well, so "Point" takes 6 bytes. The length is not checked here:
   the caller must pass a text that fits the name array together with its NUL. */
inline void testSetName(JIXCdrTypeObjectObjectName name, const std::string &text)
{
    std::memcpy(name, text.c_str(), text.size() + 1);
}

/* A primitive type is its own identifier, so kind goes into both the discriminator and the value.
   Passing 0 gives a record with 0 in both, which testBuildRich uses as the base type of Point and
   Range. */
inline JIXCdrTypeObjectTypeId testPrimitiveId(JIXCdrTypeObjectTypeKind kind)
{
    JIXCdrTypeObjectTypeId id{};
    id._d = kind;
    id._u.primitive_type_id = kind;
    return id;
}

inline JIXCdrTypeObjectTypeId testConstructedId(JIXCdrTypeObjectTypeKind kind, uint64_t value)
{
    JIXCdrTypeObjectTypeId id{};
    id._d = kind;
    id._u.constructed_type_id = value;
    return id;
}

/* Appends an element of kind to library; returns it. */
inline JIXCdrTypeObjectTypeLibraryElement *testAddElement(
    JIXCdrTypeObjectTypeLibrary *library, JIXCdrTypeObjectTypeLibraryElementKind kind)
{
    auto *seq = &library->element;
    /* The old length is also the index of the element about to be added. */
    const int32_t n = JIXCdrTypeObjectTypeLibraryElementSeq_get_length(seq);
    /* room for 16 at once: growing copies the elements, and a copied module
     * would not keep its library */
    if (JIXCdrTypeObjectTypeLibraryElementSeq_get_maximum(seq) < 16) {
        JIXCdrTypeObjectTypeLibraryElementSeq_set_maximum(seq, 16);
    }
    /* The returned pointer aims into the sequence's own storage. With 16 places reserved, the
       first 16 additions do not move it, so callers may hold elements while adding others;
       testBuildRich adds ten to the outer library. */
    JIXCdrTypeObjectTypeLibraryElementSeq_set_length(seq, n + 1);
    auto *element = JIXCdrTypeObjectTypeLibraryElementSeq_get_reference(seq, n);
    /* Only the discriminator is chosen here. The caller must fill the member of _u that belongs to
       kind. */
    element->_d = kind;
    return element;
}

/* Gives a module element its own library. */
inline JIXCdrTypeObjectTypeLibrary *testModuleLibrary(JIXCdrTypeObjectTypeLibraryElement *element,
                                                      const std::string &name)
{
    testSetName(element->_u.mod.name, name);
    JIXCdrTypeObjectTypeLibrary *library = nullptr;
    JIXOsapiHeap_allocateStructure(&library, JIXCdrTypeObjectTypeLibrary);
    JIXCdrTypeObjectTypeLibrary_initialize(library);
    /* The library is initialized before it is attached, and from here on it belongs to the
       element. Callers fill it through the returned pointer and must not free it themselves. */
    element->_u.mod.library = library;
    return library;
}

/* A root with an empty library and a primitive top-level type. */
struct TestTypeObject {
    JIXCdrTypeObject root{};
    TestTypeObject()
    {
        /* This has to come first: testBuildRich uses root.library directly and does not allocate
           it. */
        JIXCdrTypeObject_initialize(&root);
        root.the_type = testPrimitiveId(JIX_CDR_TYPE_OBJECT_BOOLEAN_TYPE);
    }
    ~TestTypeObject() { JIXCdrTypeObject_finalize(&root); }
    /* A copy would share the pointers held in root, and both destructors would then release the
       same memory. */
    TestTypeObject(const TestTypeObject &) = delete;
    TestTypeObject &operator=(const TestTypeObject &) = delete;
};

/* Fills root with one element of every kind, a module holding a structure
 * with annotated members, and a constructed top-level type. */
inline void testBuildRich(JIXCdrTypeObject *root)
{
    JIXCdrTypeObjectTypeLibrary *lib = root->library;

    auto *mod = testAddElement(lib, JIX_CDR_TYPE_OBJECT_MODULE_ELEMENT);
    /* Point lives only in the inner library, so a search for its id has to descend into the
       module. No element added directly to lib carries that id. */
    JIXCdrTypeObjectTypeLibrary *inner = testModuleLibrary(mod, "geo");
    auto *point = &testAddElement(inner, JIX_CDR_TYPE_OBJECT_STRUCTURE_ELEMENT)->_u.structure_type;
    testSetName(point->property.name, "Point");
    point->property.flag = JIX_CDR_TYPE_OBJECT_IS_MUTABLE;
    /* All eight bytes differ, so a wrong byte order shows: big-endian output starts with 11,
       little-endian output with 88. */
    point->property.type_id = testConstructedId(22, 0x1122334455667788ull);
    point->base_type = testPrimitiveId(0);
    JIXCdrTypeObjectMemberSeq_ensure_length(&point->member, 2, 2);
    for (int i = 0; i < 2; ++i) {
        auto *m = JIXCdrTypeObjectMemberSeq_get_reference(&point->member, i);
        testSetName(m->property.name, i == 0 ? "x" : "y");
        m->property.member_id = static_cast<uint32_t>(i + 1);
        m->property.flag = JIX_CDR_TYPE_OBJECT_IS_KEY;
        m->property.type_id = testPrimitiveId(JIX_CDR_TYPE_OBJECT_FLOAT_64_TYPE);
    }
    /* Only x is annotated; y keeps an empty annotation sequence, so both cases occur within one
       structure. */
    auto *first = JIXCdrTypeObjectMemberSeq_get_reference(&point->member, 0);
    JIXCdrTypeObjectAnnotationUsageSeq_ensure_length(&first->annotation, 1, 1);
    auto *usage = JIXCdrTypeObjectAnnotationUsageSeq_get_reference(&first->annotation, 0);
    /* This is the id given to the Range annotation at the end of this function. The usage
       therefore refers to an element of the outer library that is added later; change both ids
       together. */
    usage->type_id = testConstructedId(23, 77);
    JIXCdrTypeObjectAnnotationUsageMemberSeq_ensure_length(&usage->member, 2, 2);
    auto *text = JIXCdrTypeObjectAnnotationUsageMemberSeq_get_reference(&usage->member, 0);
    text->member_id = 9;
    text->value._d = JIX_CDR_TYPE_OBJECT_STRING_TYPE;
    /* 0x263A does not fit in one byte, so code that narrows the characters would lose it. The copy
       takes all four units, including the closing 0. */
    const JIXCdrTypeObjectWchar wide[] = {'h', 'i', 0x263A, 0};
    std::memcpy(text->value._u.string_value, wide, sizeof wide);
    auto *real = JIXCdrTypeObjectAnnotationUsageMemberSeq_get_reference(&usage->member, 1);
    real->member_id = 10;
    real->value._d = JIX_CDR_TYPE_OBJECT_FLOAT_64_TYPE;
    real->value._u.float_64_value = 2.5;

    auto *un = &testAddElement(lib, JIX_CDR_TYPE_OBJECT_UNION_ELEMENT)->_u.union_type;
    testSetName(un->property.name, "Choice");
    un->property.type_id = testConstructedId(21, 5);
    JIXCdrTypeObjectUnionMemberSeq_ensure_length(&un->member, 3, 3);
    for (int i = 0; i < 3; ++i) {
        auto *m = JIXCdrTypeObjectUnionMemberSeq_get_reference(&un->member, i);
        testSetName(m->property.name, i == 0 ? "discriminator" : (i == 1 ? "a" : "b"));
        m->property.member_id = static_cast<uint32_t>(i);
        m->property.type_id = testPrimitiveId(JIX_CDR_TYPE_OBJECT_INT_32_TYPE);
        /* Member i gets i labels: none for the discriminator, 10 for a, and 20 and 21 for b. The
           maximum stays at least 1, even where the length is 0. */
        JIXCdrTypeObjectLongSeq_ensure_length(&m->label, i, i > 0 ? i : 1);
        for (int l = 0; l < i; ++l) {
            *JIXCdrTypeObjectLongSeq_get_reference(&m->label, l) = 10 * i + l;
        }
    }

    auto *en = &testAddElement(lib, JIX_CDR_TYPE_OBJECT_ENUMERATION_ELEMENT)->_u.enumeration_type;
    testSetName(en->property.name, "Color");
    en->property.type_id = testConstructedId(14, 6);
    en->bit_bound = 32;
    JIXCdrTypeObjectEnumeratedConstantSeq_ensure_length(&en->constant, 2, 2);
    for (int i = 0; i < 2; ++i) {
        auto *c = JIXCdrTypeObjectEnumeratedConstantSeq_get_reference(&en->constant, i);
        /* Gives RED 0 and GREEN 3, so a value cannot be mistaken for its index. */
        c->value = i * 3;
        testSetName(c->name, i == 0 ? "RED" : "GREEN");
    }

    auto *str = &testAddElement(lib, JIX_CDR_TYPE_OBJECT_STRING_ELEMENT)->_u.string_type;
    testSetName(str->property.name, "string_64_character");
    str->property.type_id = testConstructedId(19, 7);
    str->element_type = testPrimitiveId(JIX_CDR_TYPE_OBJECT_CHAR_8_TYPE);
    str->bound = 64;

    auto *seq = &testAddElement(lib, JIX_CDR_TYPE_OBJECT_SEQUENCE_ELEMENT)->_u.sequence_type;
    /* The name repeats the bound and the element type set below, as in the string and array
       elements; keep them in step when changing either. */
    testSetName(seq->property.name, "sequence_10_Int32");
    seq->property.type_id = testConstructedId(18, 8);
    seq->element_type = testPrimitiveId(JIX_CDR_TYPE_OBJECT_INT_32_TYPE);
    seq->bound = 10;

    auto *arr = &testAddElement(lib, JIX_CDR_TYPE_OBJECT_ARRAY_ELEMENT)->_u.array_type;
    testSetName(arr->property.name, "array_3_4_geo::Point");
    arr->property.type_id = testConstructedId(17, 9);
    /* Reusing Point's id makes an element of the outer library depend on a structure inside the
       module. */
    arr->element_type = point->property.type_id;
    JIXCdrTypeObjectBoundSeq_ensure_length(&arr->bound, 2, 2);
    *JIXCdrTypeObjectBoundSeq_get_reference(&arr->bound, 0) = 3;
    *JIXCdrTypeObjectBoundSeq_get_reference(&arr->bound, 1) = 4;

    auto *al = &testAddElement(lib, JIX_CDR_TYPE_OBJECT_ALIAS_ELEMENT)->_u.alias_type;
    testSetName(al->property.name, "Length");
    al->property.type_id = testConstructedId(16, 10);
    al->base_type = testPrimitiveId(JIX_CDR_TYPE_OBJECT_UINT_32_TYPE);

    auto *map = &testAddElement(lib, JIX_CDR_TYPE_OBJECT_MAP_ELEMENT)->_u.map_type;
    testSetName(map->property.name, "Map");
    map->property.type_id = testConstructedId(20, 11);
    /* Element and key use different kinds, so swapping the two fields would be noticed. */
    map->element_type = testPrimitiveId(JIX_CDR_TYPE_OBJECT_INT_16_TYPE);
    map->key_element_type = testPrimitiveId(JIX_CDR_TYPE_OBJECT_INT_64_TYPE);
    map->bound = 100;

    auto *bits = &testAddElement(lib, JIX_CDR_TYPE_OBJECT_BITSET_ELEMENT)->_u.bitset_type;
    testSetName(bits->property.name, "Bits");
    bits->property.type_id = testConstructedId(15, 12);
    bits->bit_bound = 8;
    JIXCdrTypeObjectBitSeq_ensure_length(&bits->bit, 1, 1);
    JIXCdrTypeObjectBitSeq_get_reference(&bits->bit, 0)->index = 3;
    testSetName(JIXCdrTypeObjectBitSeq_get_reference(&bits->bit, 0)->name, "flag");

    auto *ann = &testAddElement(lib, JIX_CDR_TYPE_OBJECT_ANNOTATION_ELEMENT)->_u.annotation_type;
    testSetName(ann->property.name, "Range");
    ann->property.type_id = testConstructedId(23, 77);
    ann->base_type = testPrimitiveId(0);
    JIXCdrTypeObjectAnnotationMemberSeq_ensure_length(&ann->member, 1, 1);
    auto *am = JIXCdrTypeObjectAnnotationMemberSeq_get_reference(&ann->member, 0);
    testSetName(am->property.name, "min");
    am->default_value._d = JIX_CDR_TYPE_OBJECT_INT_64_TYPE;
    /* A negative value shows whether the sign survives across all 64 bits. */
    am->default_value._u.int_64_value = -5;

    /* The root names its type by id, not by pointer, so reaching Point from here again means
       searching the nested library. */
    root->the_type = point->property.type_id;
}

#endif
