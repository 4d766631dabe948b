// What gnustep_compat.h declares, with manual reference counting (the GCC
// Objective-C runtime that Debian's GNUstep uses has no ARC).
#include "gnustep_compat.h"

// GNUstep's own NSPasteboardItem keeps data set on it but lists no types, so
// the one item is this subclass: the pasteboard's types, read through to it.
@interface GNUstepCompatPasteboardItem : NSPasteboardItem {
    NSPasteboard* pasteboard_;
    NSArray<NSPasteboardType>* types_;
}
- (instancetype)initWithPasteboard:(NSPasteboard*)pasteboard;
@end

@implementation GNUstepCompatPasteboardItem
- (instancetype)initWithPasteboard:(NSPasteboard*)pasteboard {
    if ((self = [super init]) != nil) {
        pasteboard_ = [pasteboard retain];
        NSArray<NSPasteboardType>* types = [pasteboard types];
        types_ = [[NSArray alloc] initWithArray:types != nil ? types : [NSArray array]];
    }
    return self;
}

- (void)dealloc {
    [pasteboard_ release];
    [types_ release];
    [super dealloc];
}

- (NSArray<NSPasteboardType>*)types {
    return types_;
}

- (NSData*)dataForType:(NSPasteboardType)type {
    return [types_ containsObject:type] ? [pasteboard_ dataForType:type] : nil;
}
@end

@implementation NSPasteboard (GNUstepCompatItems)
- (NSArray<NSPasteboardItem*>*)pasteboardItems {
    GNUstepCompatPasteboardItem* item =
        [[[GNUstepCompatPasteboardItem alloc] initWithPasteboard:self] autorelease];
    return [NSArray arrayWithObject:item];
}
@end

@implementation NSData (GNUstepCompatUrl)
// GNUstep reads a URL only without options, which is the one way the helper asks.
+ (instancetype)dataWithContentsOfURL:(NSURL*)url
                              options:(NSUInteger)options
                                error:(NSError**)error {
    NSData* data = options == 0 ? [self dataWithContentsOfURL:url] : nil;
    if (data == nil && error != NULL)
        *error = [NSError errorWithDomain:NSCocoaErrorDomain
                                     code:NSFileReadUnknownError
                                 userInfo:nil];
    return data;
}
@end
