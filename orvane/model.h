// Model scripts and the modelling calls: the script contexts, clump frames and prototypes the reader
// and programs build with, the calls themselves, the script reader and writer, and shape-file reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "orvane/orvane.h"

// The joint transforms of the clumps being built: a matrix stack whose top is the current joint.
using OvJointStack = OvMatrixStack;

// A named clump a model defines once and instantiates by name.
struct OvPrototype {
  std::string name;
  OvClump* clump = nullptr;  // null until the prototype's block ends
};

// A clump being built: its placement, the stack depths to return to, and the clumps whose geometry
// makes it up. Component 0 takes the vertex and polygon statements; every primitive, include and
// prototype instance adds one more.
struct OvClumpFrame {
  OvMatrix modelling{};
  OvMatrix joint{};
  int32_t transformDepth = -1, jointDepth = -1, materialDepth = -1;
  std::vector<OvClump*> components;
};

// The settings a script may change and a read gives back.
struct OvScriptSettings {
  int32_t trace = 0;
  int32_t texture = 0;  // dithering and gamma correction
};

// One script being read, or the base context that takes modelling calls made outside any read.
struct OvScriptContext {
  bool inModel = false;
  bool inPrototype = false;
  // Stack tops at OvModelBegin (-1: none recorded).
  int32_t transformDepth = -1, jointDepth = -1, materialDepth = -1;
  // Stack tops when the context was made: a read returns the stacks to them.
  int32_t startTransform = -1, startJoint = -1, startMaterial = -1;
  std::vector<OvPrototype> prototypes;  // newest last
  std::vector<OvClumpFrame> frames;     // innermost last
  OvClump* result = nullptr;            // the last outermost clump this context completed
  OvScriptSettings created, atModel;
};

namespace orvane {

// The library-wide state of the modelling module.
struct ModelState {
  OvJointStack* jointStack = nullptr;
  std::vector<std::unique_ptr<OvScriptContext>> contexts;  // base first, newest last
};

}  // namespace orvane

int32_t OvOpenModelModule();
void OvCloseModelModule();

// ---- Models, clumps and prototypes ------------------------------------------------------------------------

int32_t OvModelBegin();
int32_t OvModelEnd();
int32_t OvClumpBegin();
OvClump* OvClumpEnd(OvClump** out);
int32_t OvProtoBegin(const char* name);
int32_t OvProtoEnd();

// ---- Geometry ---------------------------------------------------------------------------------------------

int32_t OvModelVertex(double x, double y, double z);
// uv (two values) and normal (three values) may be null.
int32_t OvModelVertexExt(double x, double y, double z, const double* uv, const double* normal);
int32_t OvModelPolygon(int32_t count, const int32_t* indices);
int32_t OvModelPolygonExt(int32_t count, const int32_t* indices, int32_t tag);
int32_t OvModelTriangle(int32_t a, int32_t b, int32_t c);
int32_t OvModelQuad(int32_t a, int32_t b, int32_t c, int32_t d);
int32_t OvModelTriangleExt(int32_t a, int32_t b, int32_t c, int32_t tag);
int32_t OvModelQuadExt(int32_t a, int32_t b, int32_t c, int32_t d, int32_t tag);
int32_t OvModelBlock(double width, double height, double depth);
int32_t OvModelCylinder(double height, double bottomRadius, double topRadius, int32_t segments);
int32_t OvModelCone(double height, double radius, int32_t segments);
int32_t OvModelDisc(double offset, double radius, int32_t segments);
int32_t OvModelSphere(double radius, int32_t density);
int32_t OvModelHemisphere(double radius, int32_t density);
int32_t OvModelIncludeClump(OvClump* clump);
int32_t OvModelIncludeClumpGeometry(OvClump* clump);
int32_t OvModelProtoInstance(const char* name);
int32_t OvModelProtoInstanceGeometry(const char* name);

// ---- Materials --------------------------------------------------------------------------------------------

int32_t OvMaterialBegin();
int32_t OvMaterialEnd();
int32_t OvModelColor(double r, double g, double b);
int32_t OvModelAmbient(double value);
int32_t OvModelDiffuse(double value);
int32_t OvModelSpecular(double value);
int32_t OvModelSurface(double ambient, double diffuse, double specular);
int32_t OvModelOpacity(double value);
int32_t OvModelGeometrySampling(int32_t sampling);
int32_t OvModelLightSampling(int32_t sampling);
int32_t OvModelTexture(const char* name);
int32_t OvModelTextureExt(const char* name, const char* maskName);
int32_t OvModelTextureModes(int32_t modes);
int32_t OvModelAddTextureMode(int32_t modes);
int32_t OvModelRemoveTextureMode(int32_t modes);

// ---- The clump being built ----------------------------------------------------------------------------------

int32_t OvModelTag(int32_t tag);
int32_t OvModelHints(int32_t hints);
int32_t OvModelAddHint(int32_t hints);
int32_t OvModelRemoveHint(int32_t hints);
int32_t OvModelAxisAlignment(int32_t alignment);

// ---- Transforms -------------------------------------------------------------------------------------------

int32_t OvTransformBegin();
int32_t OvTransformEnd();
int32_t OvModelTranslate(double x, double y, double z);
int32_t OvModelScale(double x, double y, double z);
int32_t OvModelRotate(double x, double y, double z, double degrees);
int32_t OvModelIdentity();
int32_t OvModelTransform(const OvMatrix* matrix);
int32_t OvJointTransformBegin();
int32_t OvJointTransformEnd();
int32_t OvModelRotateJoint(double x, double y, double z, double degrees);
int32_t OvModelIdentityJoint();
int32_t OvModelTransformJoint(const OvMatrix* matrix);

// ---- Scripts and shape files --------------------------------------------------------------------------------

OvClump* OvReadModelScript(std::FILE* stream);
int32_t OvWriteModelScript(OvClump* clump, std::FILE* stream);
int32_t OvWriteShape(const char* name, OvClump* clump);
OvClump* OvReadShape(const char* name);
OvClump* OvReadBinaryShape(const char* path);

namespace orvane {
// The newest context: the one that takes every modelling call.
OvScriptContext& currentContext();
int32_t contextCount();
}  // namespace orvane
