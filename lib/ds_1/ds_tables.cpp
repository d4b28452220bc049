// Type tables of the display protocol and their lookups (see ds_tables.h).
#include "lib/ds_1/ds_tables.h"

#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_text.h"

// Holds the display protocol's name, data type and mask tables and answers lookups by using the
// number itself as the row index. Lookups that take a single number check its range first, report
// a bad one through DsError and return a fixed fallback. DsCheckTables compares row ids with row
// positions, sets the row counts and, in its attribute step, allocates the two attribute masks.
// DsSetOldVshell alters one attribute row at run time, which changes what DsDataTypeOfAttribute
// answers from then on. The remaining functions keep the trace switches as 0 or 1 in globals.
const DsMessageEntry ds_messages[DsNumMessageTypes] = {
    {0, "InitServer"},
    {1, "CreateProcess"},
    {2, "CreateCWindow"},
    {3, "ChangeProcess"},
    {4, "ChangeWindow"},
    {5, "DestroyWindow"},
    {6, "CreateMainWindow"},
    {7, "DrawCPrim"},
    {8, "DestroyProcess"},
    {9, "LinkObject"},
    {10, "CloseServer"},
    {11, "SetStatusField"},
    {12, "GetServer"},
    {13, "PrintString"},
    {14, "ChangeCWindow"},
    {15, "PrintPrimitive"},
    {16, "ChangeMainWindow"},
    {17, "GetMainWindow"},
    {18, "GetCWindow"},
    {19, "ChangeServer"},
    {20, "SendMessage"},
    {21, "GetWindow"},
    {22, "PrintAux"},
    {23, "CreateObject"},
    {24, "ChangeObject"},
    {25, "GetObject"},
    {26, "QueryObject"},
    {27, "DestroyObject"},
    {28, "CreateSubObject"},
    {29, "ChangeSubObject"},
    {30, "GetSubObject"},
    {31, "QuerySubObject"},
    {32, "DestroySubObject"},
    {33, "FieldInput"},
    {34, "GetObjectClassList"},
    {35, "GetObjectClass"},
    {36, "GetSubObjectClass"},
    {37, "GetResource"},
    {38, "SendEvent"},
    {39, "GetEventClass"},
    {40, "SendDLL"},
    {41, "RecvDLL"},
    {42, "XmaReply"},
};

// The row position is the class number, so a new class goes at the end together with a larger
// DsNumObjectClasses. If the constant grows without a row, C++ fills the gap with id 0 and a null
// name, and DsCheckObjectTypeTable then stops there because 0 differs from the position.
// DsSubObjectTypeName also takes names from this table for sub-objects that are numbered as object
// classes.
const DsObjectEntry ds_object_types[DsNumObjectClasses] = {
    {0, "DsCtypeless"},
    {1, "DsCshellWindow"},
    {2, "DsCmwindow"},
    {3, "DsCcwindow"},
    {4, "DsCgwindow"},
    {5, "DsCpwindow"},
    {6, "DsCbarMenu"},
    {7, "DsCpopupMenu"},
    {8, "DsCpulldownMenu"},
    {9, "DsCcascadeButton"},
    {10, "DsCseparator"},
    {11, "DsCcolormap"},
    {12, "DsCpushButton"},
    {13, "DsCgpart"},
    {14, "DsCmenuButton"},
    {15, "DsClabel"},
    {16, "DsCrowColumn"},
    {17, "DsCbarButton"},
    {18, "DsCfield"},
    {19, "DsCscrollbar"},
    {20, "DsCframe"},
    {21, "DsCarrowButton"},
    {22, "DsCgc"},
    {23, "DsCacceleratorTable"},
    {24, "DsCscrollWindow"},
    {25, "DsCspeedBar"},
    {26, "DsCspeedBarButton"},
    {27, "DsCcheckBox"},
    {28, "DsCfontSet"},
    {29, "DsCradioBox"},
    {30, "DsCradioButton"},
    {31, "DsCpixmap"},
    {32, "DsClistBox"},
    {33, "DsCcomBox"},
    {34, "DsCdDComBox"},
    {35, "DsCdDListBox"},
    {36, "DsCmenuCheckBox"},
    {37, "DsCpasswordField"},
    {38, "DsCtemplate"},
    {39, "DsCdrawnButton"},
    {40, "DsCtext"},
    {41, "DsCslider"},
    {42, "DsCtoolBar"},
    {43, "DsCcolorCell"},
    {44, "DsColeClassFactory"},
    {45, "DsColeServer"},
    {46, "DsColeAutomation"},
    {47, "DsCtabButton"},
    {48, "DsCapplication"},
    {49, "DsCfile"},
    {50, "DsChelpViewer"},
    {51, "DsCgrid"},
    {52, "DsCtabFrame"},
    {53, "DsCstatusBar"},
    {54, "DsCtrackbar"},
    {55, "DsCgraph"},
    {56, "DsCclipboard"},
    {57, "DsCtree"},
    {58, "DsCurl"},
    {59, "DsCmessageBox"},
    {60, "DsCbrowseButton"},
    {61, "DsCfileDialog"},
    {62, "DsCnavigator"},
    {63, "DsCxmaClient"},
};

// These numbers are separate from the object classes above: 5 is DsCgpRectangle here but
// DsCpwindow there. The size 13 is written out again in the header and in the range test of
// DsSubObjectTypeName, so all three have to change together.
const DsObjectEntry ds_gpart_sub_classes[13] = {
    {0, "DsCgpAnytype"},
    {1, "DsCgpText"},
    {2, "DsCgpLine"},
    {3, "DsCgpPolyline"},
    {4, "DsCgpPolygon"},
    {5, "DsCgpRectangle"},
    {6, "DsCgpArc"},
    {7, "DsCgpPie"},
    {8, "DsCgpImage"},
    {9, "DsCgpComposite"},
    {10, "DsCgpOleSite"},
    {11, "DsCgpGroupBox"},
    {12, "DsCgpHeader"},
};

// Mutable: DsSetOldVshell changes one data type.
DsAttributeEntry ds_attribute_types[DsNumAttributes] = {
    {0, 1, "DsNnone"},
    {1, 2, "DsNforeground"},
    {2, 2, "DsNbackground"},
    {3, 1, "DsNx"},
    {4, 1, "DsNy"},
    {5, 1, "DsNwidth"},
    {6, 1, "DsNheight"},
    {7, 2, "DsNparent"},
    {8, 2, "DsNprocess"},
    {9, 2, "DsNobject"},
    {10, 2, "DsNinputMask"},
    {11, 3, "DsNstring"},
    {12, 2, "DsNcontext"},
    {13, 1, "DsNmapped"},
    {14, 3, "DsNname"},
    {15, 3, "DsNtitle"},
    {16, 1, "DsNborderWidth"},
    {17, 1, "DsNrow"},
    {18, 1, "DsNcolumn"},
    {19, 1, "DsNrows"},
    {20, 1, "DsNcolumns"},
    {21, 2, "DsNacceleratorTable"},
    {22, 3, "DsNmnemonic"},
    {23, 1, "DsNshowAsDefault"},
    {24, 1, "DsNcodeFeature"},
    {25, 2, "DsNsubObject"},
    {26, 1, "DsNstackingOrder"},
    {27, 1, "DsNfieldNumber"},
    {28, 6, "DsNproperties"},
    {29, 2, "DsNfont"},
    {30, 1, "DsNbackgroundMode"},
    {31, 1, "DsNattribute"},
    {32, 1, "DsNrefresh"},
    {33, 4, "DsNdata"},
    {34, 1, "DsNdataType"},
    {35, 2, "DsNframeBackground"},
    {36, 1, "DsNtype"},
    {37, 6, "DsNchildren"},
    {38, 1, "DsNmode"},
    {39, 1, "DsNsize"},
    {40, 8, "DsNpointArray"},
    {41, 1, "DsNiconic"},
    {42, 5, "DsNshortArray"},
    {43, 2, "DsNgc"},
    {44, 2, "DsNwindow"},
    {45, 2, "DsNpart"},
    {46, 5, "DsNgeometry"},
    {47, 6, "DsNlongArray"},
    {48, 2, "DsNgcMask"},
    {49, 1, "DsNpartType"},
    {50, 2, "DsNflags"},
    {51, 1, "DsNdevice"},
    {52, 2, "DsNreturnValue"},
    {53, 2, "DsNmenu"},
    {54, 2, "DsNmenuItem"},
    {55, 2, "DsNprocessGroup"},
    {56, 2, "DsNtimerId"},
    {57, 2, "DsNinterval"},
    {58, 1, "DsNcontrolType"},
    {59, 2, "DsNdisplay"},
    {60, 2, "DsNsubMenu"},
    {61, 1, "DsNserverType"},
    {62, 3, "DsNserverVersion"},
    {63, 2, "DsNbarMenu"},
    {64, 2, "DsNframeForeground"},
    {65, 2, "DsNborderColor"},
    {66, 2, "DsNfocusColor"},
    {67, 1, "DsNobjectType"},
    {68, 9, "DsNargList"},
    {69, 2, "DsNsetState"},
    {70, 2, "DsNgridX"},
    {71, 2, "DsNgridY"},
    {72, 2, "DsNgridWidth"},
    {73, 2, "DsNgridHeight"},
    {74, 2, "DsNgridStyle"},
    {75, 2, "DsNgridColor"},
    {76, 2, "DsNnumRows"},
    {77, 2, "DsNnumColumns"},
    {78, 2, "DsNshadowThickness"},
    {79, 1, "DsNshadowType"},
    {80, 2, "DsNvspace"},
    {81, 2, "DsNhspace"},
    {82, 2, "DsNfixedDimension"},
    {83, 2, "DsNpacking"},
    {84, 2, "DsNeditable"},
    {85, 2, "DsNmaxLength"},
    {86, 2, "DsNcursorPosition"},
    {87, 2, "DsNitemId"},
    {88, 2, "DsNrightToLeft"},
    {89, 2, "DsNspace"},
    {90, 2, "DsNitemAttr"},
    {91, 2, "DsNprevItemId"},
    {92, 2, "DsNretValue"},
    {93, 2, "DsNshowArrows"},
    {94, 2, "DsNfontSet"},
    {95, 1, "DsNarrowType"},
    {96, 2, "DsNset"},
    {97, 2, "DsNorientation"},
    {98, 2, "DsNsliderSize"},
    {99, 2, "DsNsliderLength"},
    {100, 2, "DsNsliderValue"},
    {101, 2, "DsNmaximum"},
    {102, 2, "DsNincrement"},
    {103, 2, "DsNpageIncrement"},
    {104, 2, "DsNminimum"},
    {105, 3, "DsNmirror"},
    {106, 2, "DsNjustify"},
    {107, 2, "DsNminColumns"},
    {108, 2, "DsNmaxColumns"},
    {109, 2, "DsNminRows"},
    {110, 2, "DsNmaxRows"},
    {111, 2, "DsNminWidth"},
    {112, 2, "DsNmaxWidth"},
    {113, 2, "DsNminHeight"},
    {114, 2, "DsNmaxHeight"},
    {115, 2, "DsNrootX"},
    {116, 2, "DsNrootY"},
    {117, 6, "DsNcolorTable"},
    {118, 2, "DsNcolormap"},
    {119, 2, "DsNpixmap"},
    {120, 2, "DsNnumColors"},
    {121, 2, "DsNscrollBarPlacement"},
    {122, 1, "DsNvpBorderWidth"},
    {123, 1, "DsNtopItem"},
    {124, 1, "DsNmaxWindowSize"},
    {125, 1, "DsNnumPixels"},
    {126, 2, "DsNinferiorPointerCursor"},
    {127, 2, "DsNpopupChild"},
    {128, 2, "DsNeventMask"},
    {129, 2, "DsNselectedId"},
    {130, 2, "DsNtoggleBehavior"},
    {131, 2, "DsNinsensitiveImage"},
    {132, 2, "DsNinvertImage"},
    {133, 2, "DsNchildPosX"},
    {134, 2, "DsNchildPosY"},
    {135, 2, "DsNeditMode"},
    {136, 2, "DsNwordWrap"},
    {137, 2, "DsNselectionCount"},
    {138, 2, "DsNselected"},
    {139, 6, "DsNselectionArray"},
    {140, 6, "DsNsubObjectArray"},
    {141, 2, "DsNitemCount"},
    {142, 1, "DsNallowMultiSelection"},
    {143, 2, "DsNgcFunction"},
    {144, 2, "DsNgcForeground"},
    {145, 2, "DsNgcBackground"},
    {146, 2, "DsNgcFillColor"},
    {147, 2, "DsNgcLineWidth"},
    {148, 2, "DsNgcLineStyle"},
    {149, 2, "DsNgcFillStyle"},
    {150, 2, "DsNgcFontSet"},
    {151, 2, "DsNgcTextStyle"},
    {152, 2, "DsNgcCapStyle"},
    {153, 2, "DsNgcJoinStyle"},
    {154, 3, "DsNfsTypeface"},
    {155, 2, "DsNfsWeight"},
    {156, 2, "DsNfsSlant"},
    {157, 2, "DsNfsHeight"},
    {158, 2, "DsNfsPoints"},
    {159, 2, "DsNfsSpacing"},
    {160, 2, "DsNfsWidth"},
    {161, 2, "DsNfsBaseline"},
    {162, 2, "DsNfsMaWidth"},
    {163, 2, "DsNkeyboardLang"},
    {164, 2, "DsNfirstSubObject"},
    {165, 2, "DsNlastSubObject"},
    {166, 2, "DsNnextSubObject"},
    {167, 2, "DsNprevSubObject"},
    {168, 2, "DsNrefSubObject"},
    {169, 1, "DsNxo"},
    {170, 1, "DsNyo"},
    {171, 1, "DsNxn"},
    {172, 1, "DsNyn"},
    {173, 1, "DsNboxX"},
    {174, 1, "DsNboxY"},
    {175, 1, "DsNboxWidth"},
    {176, 1, "DsNboxHeight"},
    {177, 1, "DsNangle"},
    {178, 1, "DsNrotation"},
    {179, 6, "DsNstatusArray"},
    {180, 1, "DsNsequence"},
    {181, 1, "DsNcursorRow"},
    {182, 1, "DsNcursorColumn"},
    {183, 1, "DsNmarginLeft"},
    {184, 1, "DsNmarginRight"},
    {185, 1, "DsNmarginTop"},
    {186, 1, "DsNmarginBottom"},
    {187, 3, "DsNevents"},
    {188, 3, "DsNoinp"},
    {189, 3, "DsNoptions"},
    {190, 1, "DsNminl"},
    {191, 1, "DsNmaxl"},
    {192, 1, "DsNmaxbytes"},
    {193, 1, "DsNnumObjectClasses"},
    {194, 1, "DsNnumResources"},
    {195, 1, "DsNnumSubObjectClasses"},
    {196, 6, "DsNobjectClassList"},
    {197, 3, "DsNobjectClassName"},
    {198, 6, "DsNresourceAccessList"},
    {199, 6, "DsNresourceList"},
    {200, 3, "DsNresourceName"},
    {201, 1, "DsNresourceType"},
    {202, 1, "DsNsubObjectClass"},
    {203, 6, "DsNsubObjectClassList"},
    {204, 3, "DsNsubObjectClassName"},
    {205, 1, "DsNnumEvents"},
    {206, 6, "DsNeventList"},
    {207, 3, "DsNeventName"},
    {208, 3, "DsNeventMaskName"},
    {209, 3, "DsNclassId"},
    {210, 3, "DsNprogId"},
    {211, 1, "DsNmultiInstance"},
    {212, 3, "DsNappName"},
    {213, 3, "DsNdocName"},
    {214, 1, "DsNoleNotify"},
    {215, 4, "DsNnativeData"},
    {216, 6, "DsNobjectList"},
    {217, 2, "DsNmodified"},
    {218, 2, "DsNverb"},
    {219, 2, "DsNerror"},
    {220, 3, "DsNdllName"},
    {221, 3, "DsNfunctionCall"},
    {222, 3, "DsNreturnString"},
    {223, 2, "DsNformat"},
    {224, 2, "DsNdialog"},
    {225, 2, "DsNresizable"},
    {226, 2, "DsNmodal"},
    {227, 2, "DsNinsideParent"},
    {228, 2, "DsNoverlapheight"},
    {229, 2, "DsNtabSelected"},
    {230, 2, "DsNclose"},
    {231, 2, "DsNsuperiorPointerCursor"},
    {232, 4, "DsNmenuData"},
    {233, 6, "DsNcommandList"},
    {234, 2, "DsNrefCommand"},
    {235, 2, "DsNfunction"},
    {236, 2, "DsNtemplate"},
    {237, 6, "DsNimageList"},
    {238, 6, "DsNstateList"},
    {239, 3, "DsNcommandLine"},
    {240, 3, "DsNdirectory"},
    {241, 3, "DsNstdin"},
    {242, 3, "DsNstdout"},
    {243, 3, "DsNstderr"},
    {244, 2, "DsNstatus"},
    {245, 2, "DsNexitCode"},
    {246, 3, "DsNfileName"},
    {247, 2, "DsNcreateMode"},
    {248, 2, "DsNaccessMode"},
    {249, 2, "DsNreadSize"},
    {250, 2, "DsNenabled"},
    {251, 3, "DsNwindowName"},
    {252, 2, "DsNreason"},
    {253, 2, "DsNfreezeColumns"},
    {254, 2, "DsNrowHeader"},
    {255, 2, "DsNcolHeader"},
    {256, 6, "DsNrange"},
    {257, 6, "DsNcolWidth"},
    {258, 2, "DsNcontrol"},
    {259, 3, "DsNenum"},
    {260, 6, "DsNrowHeight"},
    {261, 2, "DsNmultiLine"},
    {262, 2, "DsNpasswordField"},
    {263, 2, "DsNzoom"},
    {264, 2, "DsNfixedWidth"},
    {265, 2, "DsNfixedHeight"},
    {266, 4, "DsNcommandStrings"},
    {267, 2, "DsNdockable"},
    {268, 2, "DsNgravity"},
    {269, 6, "DsNtypeList"},
    {270, 2, "DsNbuttonState"},
    {271, 2, "DsNbutton"},
    {272, 2, "DsNstatusInd"},
    {273, 6, "DsNstatusLength"},
    {274, 3, "DsNstatusText"},
    {275, 2, "DsNstatusPane"},
    {276, 2, "DsNtickStyle"},
    {277, 2, "DsNtickFreq"},
    {278, 2, "DsNblockMode"},
    {279, 2, "DsNgridType"},
    {280, 4, "DsNreturnCall"},
    {281, 2, "DsNappendMode"},
    {282, 2, "DsNhelpType"},
    {283, 2, "DsNgridEnableSelection"},
    {284, 3, "DsNtoolTip"},
    {285, 2, "DsNgridSetState"},
    {286, 2, "DsNstartHelpMode"},
    {287, 2, "DsNminWindowSize"},
    {288, 2, "DsNbinaryMode"},
    {289, 2, "DsNnumSets"},
    {290, 2, "DsNthisSet"},
    {291, 2, "DsNnumPoints"},
    {292, 2, "DsNthisPoint"},
    {293, 6, "DsNgraphData"},
    {294, 6, "DsNextraData"},
    {295, 2, "DsNgraphType"},
    {296, 2, "DsNgraphStyle"},
    {297, 2, "DsNdrawMode"},
    {298, 2, "DsNgridLineStyle"},
    {299, 3, "DsNgraphTitle"},
    {300, 3, "DsNleftTitle"},
    {301, 2, "DsNleftTitleStyle"},
    {302, 3, "DsNrightTitle"},
    {303, 2, "DsNrightTitleStyle"},
    {304, 3, "DsNbottomTitle"},
    {305, 2, "DsNlabels"},
    {306, 2, "DsNlabelStyle"},
    {307, 2, "DsNlabelEvery"},
    {308, 4, "DsNlabelText"},
    {309, 4, "DsNyLabelText"},
    {310, 4, "DsNzLabelText"},
    {311, 2, "DsNlegendPos"},
    {312, 2, "DsNlegendSize"},
    {313, 2, "DsNlegendStyle"},
    {314, 4, "DsNlegendText"},
    {315, 2, "DsNlineStats"},
    {316, 2, "DsNbackgroundStyle"},
    {317, 2, "DsNbackgroundColor"},
    {318, 2, "DsNbackgroundUse"},
    {319, 2, "DsNforegroundColor"},
    {320, 2, "DsNforegroundUse"},
    {321, 2, "DsNelevation"},
    {322, 2, "DsNtrue3D"},
    {323, 2, "DsNperspective"},
    {324, 2, "DsNgridFooter"},
    {325, 6, "DsNcmdStateList"},
    {326, 2, "DsNclipDataType"},
    {327, 4, "DsNfieldData"},
    {328, 4, "DsNstringArray"},
    {329, 2, "DsNhelpButton"},
    {330, 4, "DsNtreeData"},
    {331, 2, "DsNoffset"},
    {332, 2, "DsNconvertSoftReturn"},
    {333, 2, "DsNeventReasonMask"},
    {334, 2, "DsNlevelMode"},
    {335, 2, "DsNvisible"},
    {336, 2, "DsNpageMode"},
    {337, 2, "DsNsynchronized"},
    {338, 2, "DsNextendedEvents"},
    {339, 2, "DsNpopupMenu"},
    {340, 6, "DsNbuttons"},
    {341, 2, "DsNdefaultButton"},
    {342, 3, "DsNbuttonNames"},
    {343, 2, "DsNcompany"},
    {344, 3, "DsNtable"},
    {345, 3, "DsNdragNames"},
    {346, 3, "DsNdefaultFileExtension"},
    {347, 2, "DsNdialogType"},
    {348, 3, "DsNfileFilter"},
    {349, 2, "DsNfileIndex"},
    {350, 4, "DsNfileNameArray"},
    {351, 3, "DsNsession"},
    {352, 3, "DsNquery"},
    {353, 2, "DsNaction"},
    {354, 2, "DsNindexBased"},
    {355, 4, "DsNfunctionCallVoid"},
    {356, 2, "DsNanchor"},
    {357, 3, "DsNdialogTitle"},
    {358, 2, "DsNfileCount"},
    {359, 2, "DsNfileFilterIndex"},
    {360, 2, "DsNurlDetection"},
    {361, 2, "DsNdateTimeStyle"},
    {362, 2, "DsNdateTimeOptions"},
    {363, 3, "DsNdateTimeFormat"},
    {364, 3, "DsNtoday"},
    {365, 4, "DsNenumArray"},
    {366, 6, "DsNdbFieldType"},
    {367, 6, "DsNdbFieldValue"},
};

// DsEventTypeName picks the row by position, so rows must stay in event type order and in step
// with ds_mask_table, which has the same length. Row 0 carries a readable text because the range
// test lets 0 through.
const DsEventEntry ds_event_types[DsNumEventTypes] = {
    {0, "unknown event type 0"},
    {1, "DsNbuttonPress"},
    {2, "DsNbuttonRelease"},
    {3, "DsNmotionNotify"},
    {4, "DsNkeyPress"},
    {5, "DsNmoveWindow"},
    {6, "DsNresizeWindow"},
    {7, "DsNmenuSelect"},
    {8, "DsNfieldSelect"},
    {9, "DsNscrollbarSelect"},
    {10, "DsNenterNotify"},
    {11, "DsNleaveNotify"},
    {12, "DsNsetFocus"},
    {13, "DsNoptionSelect"},
    {14, "DsNbuttonDPress"},
    {15, "DsNclientMessage"},
    {16, "DsNtimerEvent"},
    {17, "DsNbuttonSelect"},
    {18, "DsNbucketMessage"},
    {8, "DsNprocess"},
    {20, "DsNchangeFocus"},
    {21, "DsNsliderSelect"},
    {22, "DsNcheckBoxSelect"},
    {23, "DsNlistBoxSelect"},
    {24, "DsNradioBoxSelect"},
    {25, "DsNarmButton"},
    {26, "DsNdisarmButton"},
    {27, "DsNoleEvent"},
    {28, "DsNtermination"},
    {29, "DsNgridEvent"},
    {30, "DsNDLLEvent"},
    {31, "DsNtabSelect"},
    {32, "DsNhelpEvent"},
    {33, "DsNtreeSelect"},
    {34, "DsNioEvent"},
    {35, "DsNnavigatorEvent"},
    {36, "DsNxmaRequestEvent"},
    {37, "DsNchannelEvent"},
};

// The bit can't be computed from the event type and has to be looked up. Types 1 to 12 use bit
// type - 1, so 12 gives 0x800, while 21 to 33 use bit type - 3, so 21 gives 0x40000; types 14, 16,
// 17, 20, 34 and 35 are placed individually. The nonzero masks are all distinct, and 0x10000 is
// the one bit no row uses. Rows with mask 0 share the name DsNnoEventMask, and such types cannot
// be selected through a mask.
const DsMaskEntry ds_mask_table[DsNumEventTypes] = {
    {0, 0u, "DsNnoEventMask"},
    {1, 0x1u, "DsNbuttonPressMask"},
    {2, 0x2u, "DsNbuttonReleaseMask"},
    {3, 0x4u, "DsNmotionNotifyMask"},
    {4, 0x8u, "DsNkeyPressMask"},
    {5, 0x10u, "DsNmoveWindowMask"},
    {6, 0x20u, "DsNresizeWindowMask"},
    {7, 0x40u, "DsNmenuSelectMask"},
    {8, 0x80u, "DsNfieldSelectMask"},
    {9, 0x100u, "DsNscrollbarSelectMask"},
    {10, 0x200u, "DsNenterNotifyMask"},
    {11, 0x400u, "DsNleaveNotifyMask"},
    {12, 0x800u, "DsNsetFocusMask"},
    {13, 0u, "DsNnoEventMask"},
    {14, 0x2000u, "DsNbuttonDPressMask"},
    {15, 0u, "DsNnoEventMask"},
    {16, 0x4000u, "DsNtimerEventMask"},
    {17, 0x8000u, "DsNbuttonSelectMask"},
    {18, 0u, "DsNnoEventMask"},
    {19, 0u, "DsNnoEventMask"},
    {20, 0x1000u, "DsNchangeFocusMask"},
    {21, 0x40000u, "DsNsliderSelectMask"},
    {22, 0x80000u, "DsNcheckBoxMask"},
    {23, 0x100000u, "DsNlistBoxMask"},
    {24, 0x200000u, "DsNradioBoxMask"},
    {25, 0x400000u, "DsNarmButtonMask"},
    {26, 0x800000u, "DsNdisarmButtonMask"},
    {27, 0x1000000u, "DsNoleEventMask"},
    {28, 0x2000000u, "DsNterminationMask"},
    {29, 0x4000000u, "DsNgridEventMask"},
    {30, 0x8000000u, "DsNDLLEventMask"},
    {31, 0x10000000u, "DsNtabSelectMask"},
    {32, 0x20000000u, "DsNhelpEventMask"},
    {33, 0x40000000u, "DsNtreeSelectMask"},
    {34, 0x20000u, "DsNioEventMask"},
    {35, 0x80000000u, "DsNnavigatorEventMask"},
    {36, 0u, "DsNnoEventMask"},
    {37, 0u, "DsNnoEventMask"},
};

// None of the table checks below reads these rows, so whoever edits them must keep each number
// equal to its position; DsSignalName relies on that.
const DsSignalEntry ds_signal_types[DsNumSignalTypes] = {
    {0, "DsNmess"},
    {1, "DsNkillProcess"},
    {2, "DsNkillProcessGroup"},
    {3, "DsNdebugProcess"},
    {4, "DsNsync"},
    {5, "DsNabort"},
    {6, "DsNshell"},
    {7, "DsNrestart"},
    {8, "DsNtimerSignal"},
    {9, "DsNchildExit"},
    {10, "DsNuserSignal"},
};

// These stay 0 until the matching check has run. Each check stores its count before comparing the
// rows, so a nonzero count does not mean that the table passed.
int ds_num_messages = 0, ds_num_attributes = 0, ds_num_objects = 0, ds_num_events = 0;
// Both are null until DsCheckAttributeTypeTable first runs. That function allocates them as a pair
// and keeps them for later runs, so the pointers stay the same while the bits are cleared each
// time.
unsigned char *ds_attr_write_mask = nullptr, *ds_attr_read_mask = nullptr;
// Size of one mask in bytes, 0 until the attribute check sets it. The mask functions work from
// DsNumAttributes instead and so do not depend on this value.
int ds_attr_mask_size = 0;
// Each flag holds exactly 0 or 1. The switch functions flip them with a logical not, and the query
// functions return them unchanged.
int _ds_print_message = 0, _ds_print_event = 0, _ds_auto_flush = 0, _ds_synchronize = 0;
// Set together with the data type change in DsSetOldVshell and not cleared again in this module.
static int ds_old_vshell = 0;

// Returns a pointer into the constant table, or to a literal for an unknown type, so the result is
// not null for a complete table and must not be freed.
const char *DsMessageName(int type)
{
    if (type < 0 || type >= DsNumMessageTypes) {
        // This text has no conversion in it, so the offending number is not passed along, unlike
        // in the object and attribute lookups.
        DsError("DsMessageName", DS_MESSTBLECORRUPT);
        return "unknown message type";
    }
    return ds_messages[type].name;
}

// Returns the table's name for classes from 1 up; other values are reported with the number and
// give the fallback text.
const char *DsObjectTypeName(int object_class)
{
    // The range starts at 1, so DsCtypeless in row 0 counts as unknown here, whereas DsIsObject
    // accepts 0.
    if (object_class < 1 || object_class >= DsNumObjectClasses) {
        DsError("DsObjectTypeName", DS_UNKNOWNOBJ, object_class);
        return "unknown object type";
    }
    return ds_object_types[object_class].name;
}

// Shared range rule of the two attribute lookups. Id 0, DsNnone, is a placeholder row and is
// treated as unknown, although the mask functions do accept it.
static bool ds_attribute_known(int id) { return id >= 1 && id < DsNumAttributes; }

// Yields the name for ids 1 to 367, for example 14 gives DsNname. An id of 0 or 368 is reported
// with its number and gives the fallback text.
const char *DsAttributeName(int id)
{
    if (!ds_attribute_known(id)) {
        DsError("DsAttributeName", DS_UNKNOWNATTR, id);
        return "unknown attribute type";
    }
    return ds_attribute_types[id].name;
}

// Reads the table on each call rather than a copy, so the answer for DsNfsTypeface depends on
// whether DsSetOldVshell has been called before.
int DsDataTypeOfAttribute(int id)
{
    if (!ds_attribute_known(id)) {
        DsError("DsDataTypeOfAttribute", DS_UNKNOWNATTR, id);
        // No row of the table starts out with data type 0, so a caller can tell this result from a
        // real type.
        return 0;
    }
    return ds_attribute_types[id].data_type;
}

// Range test and error report for the three event lookups. The caller passes its own name so that
// the report names the public function and not this helper. Type 0 is accepted, since both event
// tables have a row for it.
static bool ds_event_known(int type, const char *function)
{
    if (type >= 0 && type < DsNumEventTypes) return true;
    DsError(function, DS_EVTTABLECORRUPT);
    return false;
}

// The table is indexed only when the range test succeeds, as the conditional evaluates just one of
// its two branches.
const char *DsEventTypeName(int type)
{
    return ds_event_known(type, "DsEventTypeName") ? ds_event_types[type].name
                                                   : "unknown event type";
}

// Several types give the same answer, DsNnoEventMask, so a mask name cannot be turned back into an
// event type.
const char *DsEventMaskName(int type)
{
    return ds_event_known(type, "DsEventMaskName") ? ds_mask_table[type].name
                                                   : "unknown event mask";
}

// A result of 0 has two meanings: the type is out of range, which has also been reported, or it
// has no mask bit, as with type 13. Masks of several types can be combined with a bitwise or
// because no two nonzero ones overlap.
uint32_t DsEventMask(int type)
{
    return ds_event_known(type, "DsEventMask") ? ds_mask_table[type].mask : 0;
}

// Accepts 0 as a real signal, DsNmess, so the range starts one lower than for objects and
// attributes.
const char *DsSignalName(int number)
{
    if (number < 0 || number >= DsNumSignalTypes) {
        DsError("DsSignalName", DS_SIGTABLECORRUPT);
        return "unknown signal type";
    }
    return ds_signal_types[number].name;
}

// A sub-object number has a meaning only together with its parent's class, so the parent selects
// the numbering first. With DsCgwindow, 5 gives DsCgpRectangle; with DsClistBox, 1 gives
// DsClistBoxItem and 5 gives the fallback. Unlike the other name lookups, this one reports no
// error for an unknown pair.
const char *DsSubObjectTypeName(int parent_class, int sub_class)
{
    switch (parent_class) {
    case DsCgwindow:
        // Here the number indexes the separate 13-row table, and 0 is valid as DsCgpAnytype.
        if (sub_class >= 0 && sub_class < 13) return ds_gpart_sub_classes[sub_class].name;
        break;
    case DsCbarMenu:
    case DsCpopupMenu:
    case DsCpulldownMenu:
        // Menu items are numbered by their object class, so the name comes from the general table.
        // Only these three classes are accepted under a menu; DsCpushButton, though a valid class,
        // falls through to the fallback.
        if (sub_class == DsCcascadeButton || sub_class == DsCmenuButton ||
            sub_class == DsCmenuCheckBox)
            return ds_object_types[sub_class].name;
        break;
    case DsCacceleratorTable:
        // The single kind of child has number 1 and no row in any table, hence the literal.
        if (sub_class == 1) return "DsCaccelerator";
        break;
    case DsCspeedBar:
        if (sub_class == DsCspeedBarButton) return ds_object_types[sub_class].name;
        break;
    case DsClistBox:
    case DsCcomBox:
    case DsCdDComBox:
    case DsCdDListBox:
        // The four list and combo box classes share one item kind, numbered 1 like the accelerator
        // above; only the parent class tells the two apart.
        if (sub_class == 1) return "DsClistBoxItem";
        break;
    default:
        break;
    }
    // Reached both for a parent class without sub-objects in this switch and for a known parent
    // with a number it does not accept.
    return "unknown subobject type";
}

// The cast turns a negative number into a very large one, so a single comparison covers both ends:
// -1 becomes 4294967295 with 32-bit integers and gives 0. Nothing is reported, which makes this
// the quiet way to test a class number.
int DsIsObject(int object_class) { return unsigned(object_class) < DsNumObjectClasses ? 1 : 0; }
int DsGetNumEventTypes(void) { return DsNumEventTypes; }

// Switches the process to the older convention for one attribute. There is no way back within this
// module, and calling it again changes nothing more. It belongs before any code that asks for the
// data type of DsNfsTypeface, since earlier answers are not corrected.
void DsSetOldVshell(void)
{
    // The row starts with data type 3, the same as DsNstring. This write is the reason the
    // attribute table is not const.
    ds_attribute_types[DsNfsTypeface].data_type = DsTypeLong;
    ds_old_vshell = 1;
}
int DsIsOldVshell(void) { return ds_old_vshell; }

// Common failure exit of the checks: it reports under the name of the check and returns 0, so that
// a check can report and fail in a single return statement.
static int ds_table_broken(const char *function)
{
    DsError(function, DS_INTERR);
    return 0;
}

// Returns 1 when each row's id equals its position and 0 at the first mismatch. Later rows are not
// examined after a mismatch, so one report can stand for several misplaced rows.
int DsCheckMessageTypeTable(void)
{
    ds_num_messages = DsNumMessageTypes;
    for (int i = 0; i < ds_num_messages; i++)
        if (ds_messages[i].id != i) return ds_table_broken("DsCheckMessageTypeTable");
    return 1;
}

// Besides checking the rows, this prepares the attribute masks. They are allocated and cleared
// before the comparison, so that work is done even when the check fails. Calling it again discards
// the bits that were set in both masks.
int DsCheckAttributeTypeTable(void)
{
    ds_num_attributes = DsNumAttributes;
    // Rounds up to whole bytes: 368 attributes give 375 / 8 = 46, so id 367 is the highest bit of
    // the last byte.
    ds_attr_mask_size = (DsNumAttributes + 7) / 8;
    // Testing only the write mask is enough because the two are allocated together. Without the
    // test, each further call would allocate a new pair and lose the old one.
    if (!ds_attr_write_mask) {
        ds_attr_write_mask = static_cast<unsigned char *>(
            mal_allocater(ds_attr_mask_size, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
        ds_attr_read_mask = static_cast<unsigned char *>(
            mal_allocater(ds_attr_mask_size, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    }
    // On a repeated run the masks are the existing ones and may still have bits set, so they have
    // to be cleared outside the allocation branch.
    DsMaskClear(ds_attr_write_mask);
    DsMaskClear(ds_attr_read_mask);
    for (int i = 0; i < ds_num_attributes; i++)
        if (ds_attribute_types[i].id != i) return ds_table_broken("DsCheckAttributeTypeTable");
    return 1;
}

// Row 0 is compared as well, although DsObjectTypeName does not hand it out, because a shift at
// the start would misplace every row after it.
int DsCheckObjectTypeTable(void)
{
    ds_num_objects = DsNumObjectClasses;
    for (int i = 0; i < ds_num_objects; i++)
        if (ds_object_types[i].id != i) return ds_table_broken("DsCheckObjectTypeTable");
    return 1;
}

// The comparison runs over ds_mask_table and its event_type field; DsEventMask and DsEventMaskName
// depend on that order.
int DsCheckEventTypeTable(void)
{
    ds_num_events = DsNumEventTypes;
    for (int i = 0; i < ds_num_events; i++)
        if (ds_mask_table[i].event_type != i) return ds_table_broken("DsCheckEventTypeTable");
    return 1;
}

int DsCheckTables(void)
{
    // The chain stops at the first failure. If the message table fails, the attribute check does
    // not run, so the masks are not allocated and the later counts keep their previous values.
    return DsCheckMessageTypeTable() && DsCheckAttributeTypeTable() && DsCheckObjectTypeTable() &&
           DsCheckEventTypeTable();
}

// Accepts null and then does nothing. Otherwise the mask must have room for one bit per attribute,
// 46 bytes, since no length is passed.
void DsMaskClear(unsigned char *mask)
{
    if (mask) std::memset(mask, 0, size_t((DsNumAttributes + 7) / 8));
}

// Marks an attribute as present and tells whether it already was, so a duplicate shows up in the
// same call. The first call for an id on a cleared mask returns 0, the second returns 1.
int DsMaskTestAndSet(unsigned char *mask, int id)
{
    // A null mask or an id out of range also gives 0, which looks the same as a bit newly set.
    // Callers that need the difference must check the id themselves.
    if (!mask || id < 0 || id >= DsNumAttributes) return 0;
    // The id splits into a byte index and a bit number, lowest bit first: id 154 is byte 19, bit
    // 2, as 19 * 8 + 2 = 154. The old bit must be read before the next line overwrites it.
    int was = (mask[id >> 3] >> (id & 7)) & 1;
    // The or works on integers wider than a byte, so the result is cast back; the other seven bits
    // are kept.
    mask[id >> 3] = static_cast<unsigned char>(mask[id >> 3] | (1u << (id & 7)));
    return was;
}

// Uses the same byte and bit layout as DsMaskTestAndSet, so the two must change together. It
// leaves the mask untouched.
int DsMaskTest(const unsigned char *mask, int id)
{
    if (!mask || id < 0 || id >= DsNumAttributes) return 0;
    return (mask[id >> 3] >> (id & 7)) & 1;
}

// Any nonzero argument is stored as 1, so that flipping and querying the flag give plain 0 or 1.
void DsMessagePrint(int on) { _ds_print_message = on ? 1 : 0; }
void DsMessagePrintSwitch(void) { _ds_print_message = !_ds_print_message; }
int DsIsMessagePrintOn(void) { return _ds_print_message; }
void DsEventPrint(int on) { _ds_print_event = on ? 1 : 0; }
void DsEventPrintSwitch(void) { _ds_print_event = !_ds_print_event; }
int DsIsEventPrintOn(void) { return _ds_print_event; }
// Flips the flag instead of setting it: from the initial 0 the first call turns it on and the
// second turns it off. A caller that needs a certain state has to look at _ds_auto_flush first.
void DsAutoFlushSwitch(void) { _ds_auto_flush = !_ds_auto_flush; }

// Only records the setting; the one visible effect here is the trace line. The flag is stored
// first, so a message handler that asks DsIsServerSynchronized sees the new state.
void DsSynchronize(int on)
{
    _ds_synchronize = on ? 1 : 0;
    // The line appears only while message tracing is on, and also when the call did not change the
    // setting.
    if (_ds_print_message) DsMessage(_ds_synchronize ? "Synchronize on\n" : "Synchronize off\n");
}
int DsIsServerSynchronized(void) { return _ds_synchronize; }
