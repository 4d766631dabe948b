// Builds the macOS clipboard helper against GNUstep for the tests: included
// ahead of every source of that build. It only spells the AppKit and
// Foundation names that GNUstep 0.29 spells differently and declares the few
// methods it lacks; gnustep_compat.mm supplies those. Nothing here is part of
// the product.
#pragma once

#import <AppKit/AppKit.h>

typedef NSString* NSPasteboardType;

#define NSBitmapImageFileTypePNG NSPNGFileType
#define NSCompositingOperationSourceOver NSCompositeSourceOver

// GNUstep's pasteboard lists no items: this gives one item that holds every
// type on the pasteboard with its data.
@interface NSPasteboard (GNUstepCompatItems)
- (NSArray<NSPasteboardItem*>*)pasteboardItems;
@end

@interface NSData (GNUstepCompatUrl)
+ (instancetype)dataWithContentsOfURL:(NSURL*)url
                              options:(NSUInteger)options
                                error:(NSError**)error;
@end
