// What gnustep_compat.h declares, with manual reference counting (the GCC
// Objective-C runtime that Debian's GNUstep uses has no ARC).
#include "gnustep_compat.h"

@implementation NSPasteboard (GNUstepCompatItems)
- (NSArray<NSPasteboardItem*>*)pasteboardItems {
    NSPasteboardItem* item = [[[NSPasteboardItem alloc] init] autorelease];
    NSArray<NSPasteboardType>* types = [self types];
    for (NSUInteger i = 0; i < [types count]; ++i) {
        NSPasteboardType type = [types objectAtIndex:i];
        NSData* data = [self dataForType:type];
        if (data != nil) [item setData:data forType:type];
    }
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
