/* The C interface's security-token records, as the data holder codecs read
 * and write them: DDS_DataHolder (a class id, string properties and binary
 * properties) with its element records and their sequences, all in the
 * one DDS_Sequence layout every sequence of the C interface shares. Only
 * the records live here; the sequences' operations belong to the C
 * interface. The codecs touch the fields directly: a received holder's
 * sequences are put into their initial state and loaned the carved arrays.
 * Layer: discovery. Threads: plain records, no lock. */
#ifndef DISCOVERY_DISCDDSRECORDS_H
#define DISCOVERY_DISCDDSRECORDS_H

#include <cstdint>

typedef unsigned char DDS_Boolean; /* one octet: 1 true, 0 false */
typedef int32_t DDS_Long;
typedef uint32_t DDS_UnsignedLong;
typedef unsigned char DDS_Octet;

constexpr DDS_Boolean DDS_BOOLEAN_TRUE = 1;
constexpr DDS_Boolean DDS_BOOLEAN_FALSE = 0;

/* Flags handed to an element's initialize operation. */
struct DDS_TypeAllocationParams_t {
    DDS_Boolean pointers;         /* allocate pointer members */
    DDS_Boolean optional_members; /* allocate optional members */
    DDS_Boolean memory;           /* allocate strings and nested sequences */
};

/* Flags handed to an element's finalize operation. */
struct DDS_TypeDeallocationParams_t {
    DDS_Boolean pointers;         /* free pointer members */
    DDS_Boolean optional_members; /* free optional members */
};

/* The init_magic of an initialized sequence. */
constexpr DDS_UnsignedLong DDS_SEQUENCE_MAGIC_NUMBER = 0x7344;
/* The default absolute maximum of a sequence. */
constexpr DDS_UnsignedLong DDS_SEQUENCE_ABSOLUTE_MAXIMUM_DEFAULT = 2147483647u;

/* The DDS_Sequence layout, one instance per element type T. */
template <typename T>
struct DDS_SequenceOf {
    DDS_Boolean owned;              /* owns contiguous_buffer */
    T *contiguous_buffer;           /* maximum slots; owned or loaned */
    T **discontiguous_buffer;       /* element addresses of a loan, or NULL */
    DDS_Long maximum;               /* slots of the buffer */
    DDS_Long length;                /* elements in use */
    DDS_UnsignedLong init_magic;    /* DDS_SEQUENCE_MAGIC_NUMBER once set up */
    void *read_token_1;             /* opaque, only stored */
    void *read_token_2;             /* opaque, only stored */
    DDS_TypeAllocationParams_t element_allocation_params;
    DDS_TypeDeallocationParams_t element_deallocation_params;
    DDS_UnsignedLong absolute_maximum; /* bound of maximum, compared unsigned */
};

typedef DDS_SequenceOf<DDS_Octet> DDS_OctetSeq;

/* One string property: both strings NUL-terminated. */
struct DDS_Property_t {
    char *name;             /* not owned in a received holder */
    char *value;            /* not owned in a received holder */
    DDS_Boolean propagate;  /* sent in announcements when TRUE */
};
typedef DDS_SequenceOf<DDS_Property_t> DDS_PropertySeq;

/* One binary property. */
struct DDS_BinaryProperty_t {
    char *name;             /* not owned in a received holder */
    DDS_OctetSeq value;     /* loaned over the octets in a received holder */
    DDS_Boolean propagate;  /* sent in announcements when TRUE */
};
typedef DDS_SequenceOf<DDS_BinaryProperty_t> DDS_BinaryPropertySeq;

/* The security token form. */
struct DDS_DataHolder {
    char *class_id;                          /* NULL: no class id */
    DDS_PropertySeq properties;              /* string properties */
    DDS_BinaryPropertySeq binary_properties; /* binary properties */
};

/* Writes the initialized state of a sequence in place: owned, no buffers,
 * maximum and length 0, the magic, no read tokens, default element
 * parameters (TRUE, FALSE, TRUE and TRUE, TRUE), default absolute maximum.
 * Nothing the record held before is released. */
template <typename T>
inline void DDS_SequenceOf_initialize(DDS_SequenceOf<T> *seq)
{
    seq->owned = DDS_BOOLEAN_TRUE;
    seq->contiguous_buffer = nullptr;
    seq->discontiguous_buffer = nullptr;
    seq->maximum = 0;
    seq->length = 0;
    seq->init_magic = DDS_SEQUENCE_MAGIC_NUMBER;
    seq->read_token_1 = nullptr;
    seq->read_token_2 = nullptr;
    seq->element_allocation_params = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_FALSE,
                                      DDS_BOOLEAN_TRUE};
    seq->element_deallocation_params = {DDS_BOOLEAN_TRUE, DDS_BOOLEAN_TRUE};
    seq->absolute_maximum = DDS_SEQUENCE_ABSOLUTE_MAXIMUM_DEFAULT;
}

/* Loans count elements at buffer: not owned, maximum = length = count.
 * Requires: the sequence is initialized and has no slots. */
template <typename T>
inline void DDS_SequenceOf_loanContiguous(DDS_SequenceOf<T> *seq, T *buffer,
                                          DDS_Long count)
{
    seq->owned = DDS_BOOLEAN_FALSE;
    seq->contiguous_buffer = buffer;
    seq->discontiguous_buffer = nullptr;
    seq->maximum = count;
    seq->length = count;
}

#endif
