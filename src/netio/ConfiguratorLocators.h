/* JIXNetioConfigurator locator population: turns locator strings
 * ("udpv4://239.255.0.1", "shmem://", "#1.2.3.4") and the receive
 * interfaces of the installed transports into locator arrays, through the
 * installed plug-ins and their routes; and the composition of a locator's
 * 16-octet address from a plug-in's network address and the transport's own
 * address.
 * Layer: netio. Threads: the population operations lock the configurator's
 * installed-plug-in table while they walk it and call the plug-ins'
 * string_to_address_cEA and get_receive_interfaces_cEA with it held; route
 * checks read without a lock. The address helpers keep no state. */
#ifndef NETIO_CONFIGURATORLOCATORS_H
#define NETIO_CONFIGURATORLOCATORS_H

#include "netio/Configurator.h"

#include <cstdint>

/* Most receive interfaces asked of one plug-in. */
constexpr int JIX_NETIO_CONFIGURATOR_INTERFACES_PER_PLUGIN_MAX = 64;
/* Longest network-address text before the address separator. */
constexpr int JIX_NETIO_CONFIGURATOR_NETWORK_ADDRESS_TEXT_MAX = 40;

/* ""%s" ignoring excess interfaces > capacity %d" and the same of locators. */
extern const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_EXCESS_INTERFACES_sd;
extern const JIXLogMessageRecord JIX_NETIO_LOG_CONFIGURATOR_EXCESS_LOCATORS_sd;

/* Splits locatorString at the first whole occurrence of separator.
 * Returns: 1 with *aliasOut NULL and *addressOut the whole string when there
 * is none, or with *aliasOut = aliasBuffer (the text before, NUL-ended) and
 * *addressOut the text after; 0 (logged) when the alias would be longer than
 * 128 characters or empty. */
int JIXNetioConfigurator_splitLocatorString(const char **aliasOut,
                                            const char **addressOut,
                                            char aliasBuffer[129],
                                            const char *locatorString,
                                            const char *separator);

/* Appends to array[*count ..] the locators "[alias://][address]" stands
 * for: its address string through the candidate plug-ins, or without one
 * the unicast locators of the matching transports (none with multicastOnly).
 * *excessOut is set when something was dropped for lack of room.
 * Returns: 1, or 0 (logged) on a malformed string; appended locators stay. */
int JIXNetioConfigurator_populateLocatorsFromLocatorString(
    JIXNetioConfigurator *configurator, int *excessOut, int *count,
    JIXNetioLocator *array, int capacity, const char *locatorString, int port,
    const char *defaultAliasList, const char *transportFilter,
    int requireEntryportRoute, int requireDestinationRoute, int multicastOnly,
    REDAWorker *worker);

/* Appends the locators of "[network#]transport" or of a whole address.
 * Returns: 1, or 0 (logged) on a malformed string. */
int JIXNetioConfigurator_populateLocatorsFromAddressString(
    JIXNetioConfigurator *configurator, int *excessOut, int *count,
    JIXNetioLocator *array, int capacity, const char *addressString, int port,
    const char *aliasList, const char *transportFilter,
    int requireEntryportRoute, int requireDestinationRoute, int multicastOnly,
    REDAWorker *worker);

/* Appends one locator per candidate plug-in: the transport string converted
 * by the plug-in and assembled with networkAddress (NULL: the plug-in's
 * installed one), or, without a transport string, networkAddress whole;
 * dropped when a required route refuses it, multicastOnly rejects it or an
 * equal one is already in the array.
 * Returns: 1, or 0 (logged) when the table cannot be walked. */
int JIXNetioConfigurator_populateLocators(
    JIXNetioConfigurator *configurator, int *excessOut, int *count,
    JIXNetioLocator *array, int capacity, const uint8_t *networkAddress,
    const char *transportAddressString, int port, const char *aliasList,
    const char *transportFilter, int requireEntryportRoute,
    int requireDestinationRoute, int multicastOnly, REDAWorker *worker);

/* Appends one locator per receive interface, allowed by the entry-port
 * routes, of every candidate plug-in. Returns: 1, or 0 (logged). */
int JIXNetioConfigurator_populateUnicastLocators(
    JIXNetioConfigurator *configurator, int *excessOut, int *count,
    JIXNetioLocator *array, int capacity, const char *aliasList, int port,
    const char *transportFilter, REDAWorker *worker);

/* Lists the receive interfaces of the candidate plug-ins with fully
 * qualified addresses (*countOut from 0).
 * Returns: 1; 0 (logged) when a plug-in refuses or the output is full. */
int JIXNetioConfigurator_queryInterfaces(JIXNetioConfigurator *configurator,
                                         int *excessOut,
                                         VEXA_Transport_Interface *interfacesOut,
                                         int *countOut, const char *aliasList,
                                         int capacity, REDAWorker *worker);

/* Writes the first 128 - addressBitCount bits of networkAddress and the
 * last addressBitCount bits of transportAddress into out. Returns: 1. */
int JIXNetioConfiguratorUtil_assembleFullyQualifiedAddress(
    uint8_t out[16], const uint8_t networkAddress[16],
    const uint8_t transportAddress[16], int addressBitCount);

/* Splits address the same way: networkOut gets the first bits and zeros,
 * transportOut zeros and the last bits; either may be NULL. Returns: 1. */
int JIXNetioConfiguratorUtil_disassembleFullyQualifiedAddress(
    uint8_t networkOut[16], uint8_t transportOut[16], const uint8_t address[16],
    int addressBitCount);

/* Writes octal digits of classId, a, b, c and d into octets 0 to 11 of
 * address (octets 12 to 15 untouched). Returns: 1. */
int JIXNetioConfiguratorUtil_generateDefaultNetworkAddress96(
    uint8_t address[16], int classId, uint32_t a, uint32_t b, uint32_t c,
    uint32_t d);

#endif
