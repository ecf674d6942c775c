/* The record sequence instances of the value records, each bound to its
 * element form and operations. */
#include "dds_c/infrastructure/DdsSequenceTemplate.h"
#include "dds_c/infrastructure/DdsValueRecords.h"

DDS_SEQUENCE_DEFINE(DDS_LocatorSeq, DDS_Locator_t,
                    DDSPlainOperationsForm<DDS_Locator_t, DDS_Locator_t_initialize,
                                           DDS_Locator_t_finalize, DDS_Locator_t_copy>)
DDS_SEQUENCE_DEFINE(DDS_CookieSeq, DDS_Cookie_t,
                    DDSExtendedOperationsForm<DDS_Cookie_t, DDS_Cookie_initialize_ex,
                                              DDS_Cookie_finalize_ex, DDS_Cookie_t_copy>)
DDS_SEQUENCE_DEFINE(DDS_Discovery_EndpointInformationSeq, DDS_Discovery_EndpointInformation,
                    DDSPlainOperationsForm<DDS_Discovery_EndpointInformation,
                                           DDS_Discovery_EndpointInformation_initialize,
                                           DDS_Discovery_EndpointInformation_finalize,
                                           DDS_Discovery_EndpointInformation_copy>)
DDS_SEQUENCE_DEFINE(DDS_Discovery_ParticipantInformationSeq,
                    DDS_Discovery_ParticipantInformation,
                    DDSPlainOperationsForm<DDS_Discovery_ParticipantInformation,
                                           DDS_Discovery_ParticipantInformation_initialize,
                                           DDS_Discovery_ParticipantInformation_finalize,
                                           DDS_Discovery_ParticipantInformation_copy>)
DDS_SEQUENCE_DEFINE(DDS_EndpointGroupSeq, DDS_EndpointGroup_t,
                    DDSPlainOperationsForm<DDS_EndpointGroup_t, DDS_EndpointGroup_t_initialize,
                                           DDS_EndpointGroup_t_finalize,
                                           DDS_EndpointGroup_t_copy>)
DDS_SEQUENCE_DEFINE(DDS_LocatorFilterSeq, DDS_LocatorFilter_t,
                    DDSPlainOperationsForm<DDS_LocatorFilter_t, DDS_LocatorFilter_t_initialize,
                                           DDS_LocatorFilter_t_finalize,
                                           DDS_LocatorFilter_t_copy>)
DDS_SEQUENCE_DEFINE(DDS_BinaryPropertySeq, DDS_BinaryProperty_t,
                    DDSParamsOperationsForm<DDS_BinaryProperty_t,
                                            DDS_BinaryProperty_t_initialize_w_params,
                                            DDS_BinaryProperty_t_finalize_w_params,
                                            DDS_BinaryProperty_t_copy>)
DDS_SEQUENCE_DEFINE(DDS_PropertySeq, DDS_Property_t,
                    DDSParamsOperationsForm<DDS_Property_t, DDS_Property_t_initialize_w_params,
                                            DDS_Property_t_finalize_w_params,
                                            DDS_Property_t_copy>)
DDS_SEQUENCE_DEFINE(DDS_DataHolderSeq, DDS_DataHolder,
                    DDSParamsOperationsForm<DDS_DataHolder, DDS_DataHolder_initialize_w_params,
                                            DDS_DataHolder_finalize_w_params,
                                            DDS_DataHolder_copy>)
